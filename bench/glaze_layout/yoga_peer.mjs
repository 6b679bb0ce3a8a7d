// The yoga-layout peer of the layout benchmark. Reads a flex tree on standard input, one node a
// line in preorder ("c <row|column> <wrap|nowrap> <padding> <children>" for a container,
// "l <width> <height>" for a leaf; the first line is the root, "r <width> <height>" sizing it),
// builds it `runs` times with web defaults and times each calculateLayout alone. Prints
// "yoga_ms <median>" and "yoga_root <width> <height> <last child's top>" for a sanity check.
//
//   node yoga_peer.mjs <folder holding node_modules/yoga-layout> <runs>

import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [, , folder, runsText] = process.argv;
const runs = Number.parseInt(runsText ?? '5', 10);
const require = createRequire(path.join(path.resolve(folder), 'peer.cjs'));
const { default: Yoga } = await import(pathToFileURL(require.resolve('yoga-layout')).href);

const lines = readFileSync(0, 'utf8').split('\n').filter((line) => line.length > 0);
const [, rootWidth, rootHeight] = lines[0].split(' ').map(Number);

const config = Yoga.Config.create();
config.setUseWebDefaults(true);
config.setPointScaleFactor(1);

function build() {
  let at = 1;
  const make = () => {
    const fields = lines[at++].split(' ');
    const node = Yoga.Node.create(config);
    if (fields[0] === 'l') {
      node.setWidth(Number(fields[1]));
      node.setHeight(Number(fields[2]));
      return node;
    }
    node.setFlexDirection(fields[1] === 'row' ? Yoga.FLEX_DIRECTION_ROW : Yoga.FLEX_DIRECTION_COLUMN);
    node.setFlexWrap(fields[2] === 'wrap' ? Yoga.WRAP_WRAP : Yoga.WRAP_NO_WRAP);
    node.setPadding(Yoga.EDGE_ALL, Number(fields[3]));
    const count = Number(fields[4]);
    for (let i = 0; i < count; ++i) node.insertChild(make(), i);
    return node;
  };
  const root = make();
  root.setWidth(rootWidth);
  root.setHeight(rootHeight);
  return root;
}

const samples = [];
let summary = '';
for (let run = 0; run < runs; ++run) {
  const root = build();
  const start = process.hrtime.bigint();
  root.calculateLayout(rootWidth, rootHeight, Yoga.DIRECTION_LTR);
  samples.push(Number(process.hrtime.bigint() - start) / 1e6);
  const last = root.getChild(root.getChildCount() - 1);
  summary = `${root.getComputedWidth()} ${root.getComputedHeight()} ${last.getComputedTop()}`;
  root.freeRecursive();
}
samples.sort((a, b) => a - b);
console.log(`yoga_ms ${samples[Math.floor(samples.length / 2)]}`);
console.log(`yoga_root ${summary}`);
