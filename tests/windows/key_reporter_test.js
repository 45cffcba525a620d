// The script the Windows shell adds to every document to report whether the
// page prevented the keydown of each key the shell might act on, run against
// a stand-in window: the page's own listeners come after it, as they do in a
// document it runs in first.
'use strict';
const assert = require('node:assert');
const fs = require('node:fs');
const vm = require('node:vm');

const source = fs.readFileSync(process.argv[2], 'utf8');
const found = /kKeyReporter\[\] = LR"\(([\s\S]*?)\)";/.exec(source);
assert.ok(found, 'no key reporter script in ' + process.argv[2]);
const script = found[1];

// A keydown as the browser dispatches it for a key the person pressed
// (trusted), or as a page's own script makes and dispatches one (not).
class KeyEvent extends Event {
  constructor(keyCode, modifiers = '', {trusted = true} = {}) {
    super('keydown', {cancelable: true});
    Object.assign(this, {keyCode, ctrlKey: modifiers.includes('ctrl'), shiftKey: modifiers.includes('shift'),
                         altKey: modifiers.includes('alt')});
    Object.defineProperty(this, 'isTrusted', {value: trusted});
  }
}

// A document's window with the script run in it; `top` is another window
// for a frame's document.
function documentWindow({webview = true, top} = {}) {
  const window = new EventTarget();
  const posted = [];
  if (webview) window.chrome = {webview: {postMessage: (message) => posted.push(message)}};
  window.top = top || window;
  window.setTimeout = setTimeout;
  vm.runInNewContext(script, {window});
  return {window, posted};
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 20));

async function main() {
  {
    // A canvas editor's window: Ctrl+- and F5 are its own.
    const {window, posted} = documentWindow();
    window.addEventListener('keydown', (event) => {
      if ((event.ctrlKey && event.keyCode === 189) || event.keyCode === 116) event.preventDefault();
    });
    const keys = [[189, 'ctrl'], [187, 'ctrl shift'], [116, ''], [82, 'ctrl shift'], [48, 'ctrl alt'],
                  [65, ''], [37, 'alt'], [8, ''], [117, 'shift']];
    for (const [code, modifiers] of keys) window.dispatchEvent(new KeyEvent(code, modifiers));
    await settled();
    // Only Ctrl combinations and F5, each once and in order.
    assert.deepStrictEqual(posted, ['quelmar-key 189 100 prevented', 'quelmar-key 187 110 left',
                                    'quelmar-key 116 000 prevented', 'quelmar-key 82 110 left',
                                    'quelmar-key 48 101 left']);
  }
  {
    // A page that takes the functions the script uses after it has run
    // still has its keys reported.
    const {window, posted} = documentWindow();
    window.chrome.webview.postMessage = () => {};
    window.setTimeout = () => {};
    window.dispatchEvent(new KeyEvent(48, 'ctrl'));
    await settled();
    assert.deepStrictEqual(posted, ['quelmar-key 48 100 left']);
  }
  {
    // Keydowns the page makes itself are no key the person pressed, however
    // they look: none is reported, so none can zoom or reload.
    const {window, posted} = documentWindow();
    for (const [code, modifiers] of [[187, 'ctrl'], [116, ''], [82, 'ctrl']]) {
      window.dispatchEvent(new KeyEvent(code, modifiers, {trusted: false}));
    }
    window.dispatchEvent(new KeyEvent(48, 'ctrl'));
    await settled();
    assert.deepStrictEqual(posted, ['quelmar-key 48 100 left']);
  }
  {
    // A frame's document reports nothing (the page's window does), nor
    // does one without web messages.
    const page = documentWindow();
    const frame = documentWindow({top: page.window});
    frame.window.dispatchEvent(new KeyEvent(189, 'ctrl'));
    const bare = documentWindow({webview: false});
    bare.window.dispatchEvent(new KeyEvent(189, 'ctrl'));
    await settled();
    assert.deepStrictEqual(frame.posted, []);
    assert.deepStrictEqual(page.posted, []);
  }
}

main().then(() => console.log('key reporter: ok'), (error) => {
  console.error(error);
  process.exit(1);
});
