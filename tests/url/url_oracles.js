// The differential URL test's oracles: reads a corpus-format file (one JSON
// string literal a line; blank lines and lines starting with "#" skipped)
// and writes to OUTPUT, per input in order, one JSON line
// [node's answer, whatwg-url's answer]: {"ok":false} when that URL parser
// refuses the input, else {"ok":true,"href":...,"port":...} and the other
// components.
//   node url_oracles.js CORPUS_FILE OUTPUT WHATWG_URL_MODULE_DIR
'use strict';
const fs = require('fs');

const [file, output, moduleDir] = process.argv.slice(2);
if (!file || !output || !moduleDir) {
  process.stderr.write('usage: node url_oracles.js CORPUS_FILE OUTPUT WHATWG_URL_MODULE_DIR\n');
  process.exit(2);
}
const whatwg = require(moduleDir);

function answer(Parser, input) {
  let url;
  try {
    url = new Parser(input);
  } catch (e) {
    return { ok: false };
  }
  return {
    ok: true,
    href: url.href,
    port: url.port,
    protocol: url.protocol,
    username: url.username,
    password: url.password,
    hostname: url.hostname,
    pathname: url.pathname,
    search: url.search,
    hash: url.hash,
  };
}

const out = [];
for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
  const text = line.replace(/\r$/, '');
  if (text.trim() === '' || text.startsWith('#')) continue;
  const input = JSON.parse(text);
  out.push(JSON.stringify([answer(URL, input), answer(whatwg.URL, input)]));
}
out.push('');
// Written whole, then renamed: the reader sees all the answers or none.
fs.writeFileSync(output + '.part', out.join('\n'));
fs.renameSync(output + '.part', output);
