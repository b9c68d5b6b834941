// Reads Julia source on standard input and prints "ok" when the Julia grammar of
// @plutojl/lezer-julia parses it without an error node, else the offsets of the errors.
const { parser } = require(process.env.JULIA_NPM_DIR + "/node_modules/@plutojl/lezer-julia");
const text = require("fs").readFileSync(0, "latin1");
const errors = [];
parser.parse(text).iterate({
  enter(node) {
    if (node.type.isError) errors.push(node.from);
  },
});
console.log(errors.length === 0 ? "ok" : "errors at " + errors.join(","));
