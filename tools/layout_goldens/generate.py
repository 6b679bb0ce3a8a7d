#!/usr/bin/env python3
"""Generates layout goldens: random block, flex and grid trees rendered as HTML
(box-sizing: border-box, fixed-size leaves), laid out by headless Chromium, every box written
to JSON. The layout engine's tests compare against the committed JSON; only regenerating
needs Chromium.

    tools/layout_goldens/generate.py [--chromium chromium] [--seed 1] [--count 100]
        [--out glaze/layout/tests/goldens/goldens.json]
"""

import argparse
import html
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

ALIGN_ITEMS = ["start", "end", "flex-start", "flex-end", "center", "baseline", "stretch"]
ALIGN_CONTENT = ["start", "end", "flex-start", "flex-end", "center", "stretch", "space-between",
                 "space-evenly", "space-around"]
JUSTIFY = ["start", "end", "flex-start", "flex-end", "center", "space-between", "space-evenly",
           "space-around"]


class Gen:
    def __init__(self, rng):
        self.r = rng

    def chance(self, p):
        return self.r.random() < p

    def length(self, lo, hi, percent=0.0, auto=0.0):
        x = self.r.random()
        if x < auto:
            return "auto"
        if x < auto + percent:
            return f"{self.r.choice([10, 20, 25, 33, 50, 75, 100])}%"
        return self.r.randint(lo, hi)

    def edges(self, lo, hi, p, auto=0.0, percent=0.0):
        if not self.chance(p):
            return None
        if self.chance(0.4):
            v = self.length(lo, hi, percent, auto)
            return [v, v, v, v]
        return [self.length(lo, hi, percent, auto) for _ in range(4)]

    def leaf(self, parent_kind, depth):
        s = {}
        auto_w = parent_kind in ("flex", "grid", "block") and self.chance(0.25)
        auto_h = parent_kind in ("flex", "grid") and self.chance(0.25)
        s["width"] = "auto" if auto_w else self.length(5, 80, percent=0.1)
        s["height"] = "auto" if auto_h else self.length(5, 60)
        self.box_extras(s, parent_kind)
        if self.chance(0.06) and isinstance(s["width"], int) and not any(k in s for k in ("minHeight", "maxHeight")):
            s["height"] = "auto"
            s["aspectRatio"] = self.r.choice([1, 2, 0.5])
        return {"style": s, "children": []}

    def box_extras(self, s, parent_kind):
        p = self.edges(0, 8, 0.35)
        if p:
            s["padding"] = p
        b = self.edges(0, 5, 0.25)
        if b:
            s["border"] = b
        m = self.edges(0, 10, 0.3, auto=0.1 if parent_kind != "grid" else 0.0)
        if m:
            if parent_kind == "block":
                m = [v if v != "auto" or i in (1, 3) else 0 for i, v in enumerate(m)]
            s["margin"] = m
        if parent_kind == "flex":
            if self.chance(0.4):
                s["flexGrow"] = self.r.choice([0, 1, 2, 0.5, 3])
            if self.chance(0.3):
                s["flexShrink"] = self.r.choice([0, 1, 2, 0.5])
            if self.chance(0.25):
                s["flexBasis"] = self.length(0, 90, percent=0.2, auto=0.2)
            if self.chance(0.2):
                s["alignSelf"] = self.r.choice(ALIGN_ITEMS)
        if parent_kind == "grid":
            if self.chance(0.5):
                s["gridRow"] = self.placement()
            if self.chance(0.5):
                s["gridColumn"] = self.placement()
            if self.chance(0.2):
                s["alignSelf"] = self.r.choice(["start", "end", "center", "stretch"])
        for key, lo, hi in (("minWidth", 0, 60), ("maxWidth", 10, 90), ("minHeight", 0, 50), ("maxHeight", 10, 80)):
            if self.chance(0.07):
                s[key] = self.length(lo, hi)
        if parent_kind != "grid" and self.chance(0.08):
            s["inset"] = [self.r.randint(0, 10), "auto", "auto", self.r.randint(0, 10)]
        if self.chance(0.08):
            s["overflow"] = [self.r.choice(["visible", "hidden", "clip"])] * 2

    def placement(self):
        kind = self.r.random()
        if kind < 0.3:
            return [self.r.randint(1, 4), "auto"]
        if kind < 0.5:
            return [self.r.randint(1, 3), f"span {self.r.randint(1, 2)}"]
        if kind < 0.65:
            return [f"span {self.r.randint(1, 3)}", "auto"]
        if kind < 0.7:
            return [-1, "auto"]
        return ["auto", "auto"]

    def container(self, kind, depth, parent_kind):
        s = {"display": kind}
        if parent_kind is None:
            s["width"] = self.r.randint(120, 400)
            s["height"] = self.r.randint(80, 300) if self.chance(0.6) else "auto"
        else:
            s["width"] = self.length(20, 200, percent=0.1, auto=0.5)
            s["height"] = self.length(20, 150, auto=0.6)
            self.box_extras(s, parent_kind)
            s.pop("aspectRatio", None)
        p = self.edges(1, 10, 0.5)
        s["padding"] = p if p else [1, 1, 1, 1]
        b = self.edges(0, 4, 0.3)
        if b:
            s["border"] = b
        if kind == "flex":
            s["flexDirection"] = self.r.choice(["row", "column", "row-reverse", "column-reverse"])
            s["flexWrap"] = self.r.choice(["nowrap", "nowrap", "wrap", "wrap-reverse"])
            if self.chance(0.6):
                s["justifyContent"] = self.r.choice(JUSTIFY)
            if self.chance(0.6):
                s["alignItems"] = self.r.choice(ALIGN_ITEMS)
            if self.chance(0.4):
                s["alignContent"] = self.r.choice(ALIGN_CONTENT)
            if self.chance(0.4):
                s["gap"] = [self.r.randint(0, 12), self.r.randint(0, 12)]
        if kind == "grid":
            s["gridCols"] = self.r.randint(1, 4)
            if self.chance(0.4):
                s["gridRows"] = self.r.randint(1, 3)
            if self.chance(0.5):
                s["gap"] = [self.r.randint(0, 10), self.r.randint(0, 10)]
            if self.chance(0.3):
                s["alignItems"] = self.r.choice(["start", "end", "center", "stretch"])
        children = []
        for _ in range(self.r.randint(1, 6)):
            if depth < 2 and self.chance(0.25):
                children.append(self.container(self.r.choice(["flex", "flex", "block", "grid"]), depth + 1, kind))
            else:
                children.append(self.leaf(kind, depth))
        if self.chance(0.1):
            children.append({"style": {"position": "absolute", "width": self.r.randint(5, 40),
                                       "height": self.r.randint(5, 40),
                                       "inset": [self.r.randint(0, 20), "auto", "auto", self.r.randint(0, 20)]},
                             "children": []})
        if self.chance(0.05):
            children.append({"style": {"display": "none", "width": 10, "height": 10}, "children": []})
        return {"style": s, "children": children}


def css_value(v):
    return f"{v}px" if isinstance(v, (int, float)) else v


def css(style, root):
    out = ["box-sizing:border-box"]
    out.append("position:absolute;left:0;top:0" if root else f"position:{style.get('position', 'relative')}")
    disp = style.get("display", "block")
    out.append(f"display:{disp}")
    for key, prop in [("width", "width"), ("height", "height"), ("minWidth", "min-width"),
                      ("maxWidth", "max-width"), ("minHeight", "min-height"), ("maxHeight", "max-height"),
                      ("flexBasis", "flex-basis")]:
        if key in style:
            out.append(f"{prop}:{css_value(style[key])}")
    for key, prop in [("padding", "padding"), ("margin", "margin")]:
        if key in style:
            out.append(f"{prop}:{' '.join(css_value(v) for v in style[key])}")
    if "border" in style:
        t, r, b, l = style["border"]
        out.append(f"border-style:solid;border-width:{t}px {r}px {b}px {l}px")
    if "inset" in style:
        t, r, b, l = style["inset"]
        out.append(f"top:{css_value(t)};right:{css_value(r)};bottom:{css_value(b)};left:{css_value(l)}")
    for key, prop in [("flexDirection", "flex-direction"), ("flexWrap", "flex-wrap"),
                      ("justifyContent", "justify-content"), ("alignItems", "align-items"),
                      ("alignContent", "align-content"), ("alignSelf", "align-self"),
                      ("flexGrow", "flex-grow"), ("flexShrink", "flex-shrink"), ("aspectRatio", "aspect-ratio")]:
        if key in style:
            out.append(f"{prop}:{style[key]}")
    if "gap" in style:
        c, r = style["gap"]
        out.append(f"column-gap:{c}px;row-gap:{r}px")
    if "overflow" in style:
        out.append(f"overflow-x:{style['overflow'][0]};overflow-y:{style['overflow'][1]}")
    if "gridCols" in style:
        out.append(f"grid-template-columns:repeat({style['gridCols']}, minmax(0, 1fr))")
    if "gridRows" in style:
        out.append(f"grid-template-rows:repeat({style['gridRows']}, minmax(0, 1fr))")
    for key, prop in [("gridRow", "grid-row"), ("gridColumn", "grid-column")]:
        if key in style:
            out.append(f"{prop}:{style[key][0]} / {style[key][1]}")
    return ";".join(out)


def to_html(node, root=False):
    inner = "".join(to_html(c) for c in node["children"])
    return f'<div style="{html.escape(css(node["style"], root))}">{inner}</div>'


PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8">
<style>body{margin:0} .case{position:relative;width:2000px;height:2000px;overflow:hidden}</style>
</head><body>%s<pre id="out"></pre><script>
const out = [];
for (const c of document.querySelectorAll('.case')) {
  const boxes = [];
  const walk = (el, parent) => {
    const r = el.getBoundingClientRect();
    const p = parent.getBoundingClientRect();
    boxes.push([r.left - p.left, r.top - p.top, r.width, r.height]);
    for (const child of el.children) walk(child, el);
  };
  walk(c.firstElementChild, c);
  out.push(boxes);
}
document.getElementById('out').textContent = JSON.stringify(out);
for (const c of document.querySelectorAll('.case')) c.remove();
</script></body></html>"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=100, help="trees of each kind")
    ap.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "..", "..", "glaze", "layout",
                                                  "tests", "goldens", "goldens.json"))
    args = ap.parse_args()
    gen = Gen(random.Random(args.seed))
    cases = []
    for kind in ["block", "flex", "grid"]:
        for i in range(args.count):
            cases.append({"name": f"{kind}-{i}", "tree": gen.container(kind, 0, None)})
    body = "".join(f'<div class="case">{to_html(c["tree"], root=True)}</div>' for c in cases)
    with tempfile.TemporaryDirectory() as tmp:
        page = os.path.join(tmp, "goldens.html")
        with open(page, "w") as f:
            f.write(PAGE % body)
        dom = subprocess.run([args.chromium, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                              "--virtual-time-budget=2000", "--dump-dom", "file://" + page],
                             check=True, capture_output=True, text=True, timeout=300).stdout
    found = re.search(r'<pre id="out">(.*?)</pre>', dom, re.S)
    if not found:
        sys.exit("chromium reported no boxes")
    boxes = json.loads(html.unescape(found.group(1)))
    if len(boxes) != len(cases):
        sys.exit(f"chromium reported {len(boxes)} cases, expected {len(cases)}")
    for case, b in zip(cases, boxes):
        case["boxes"] = [[round(v, 4) for v in box] for box in b]
    with open(args.out, "w") as f:
        json.dump({"generator": "tools/layout_goldens/generate.py", "seed": args.seed, "cases": cases}, f,
                  separators=(",", ":"))
        f.write("\n")
    print(f"wrote {len(cases)} cases to {args.out}")


if __name__ == "__main__":
    main()
