// The differential URL test's oracle: reads a corpus-format file (one JSON
// string literal a line; blank lines and lines starting with "#" skipped)
// and prints, per input in order, one JSON line: {"ok":false} when Node's
// WHATWG URL refuses it, else {"ok":true,"href":...,"port":...} plus the
// other components.
'use strict';
const fs = require('fs');

const file = process.argv[2];
if (!file) {
  process.stderr.write('usage: node node_oracle.js CORPUS_FILE\n');
  process.exit(2);
}
const out = [];
for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
  const text = line.replace(/\r$/, '');
  if (text.trim() === '' || text.startsWith('#')) continue;
  const input = JSON.parse(text);
  let url;
  try {
    url = new URL(input);
  } catch (e) {
    out.push(JSON.stringify({ ok: false }));
    continue;
  }
  out.push(JSON.stringify({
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
  }));
}
out.push('');
fs.writeSync(1, out.join('\n'));
