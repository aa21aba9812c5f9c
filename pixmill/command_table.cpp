#include "command_table.h"

#include <array>

#include "arithmetic.h"
#include "blur.h"
#include "geometry.h"

namespace pixmill {
namespace {

using A = CommandArguments;
using W = WorkingImage;

// Keyword, number of arguments, action; then the argument names and the
// summary of the help text.
const std::array<CommandRow, 13> rows{{
    {"clip", 0, [](W& w, const A&) { clip(w); },  //
     "", "saturate every sample to 0 .. 16777215"},
    {"threshold", 1, [](W& w, const A& a) { threshold(w, a[0]); },  //
     "t", "samples below t become 0, the others 16777215"},
    {"*", 1, [](W& w, const A& a) { mul(w, a[0]); },  //
     "n", "multiply every sample by n (wraps modulo 2^32)"},
    {"+", 1, [](W& w, const A& a) { add(w, a[0]); },  //
     "n", "add n to every sample (wraps modulo 2^32)"},
    {"/", 1, [](W& w, const A& a) { divide(w, a[0]); },  //
     "n", "divide every sample by n, truncating toward zero; / 0 does nothing"},
    {">>", 1, [](W& w, const A& a) { right_shift(w, a[0]); },  //
     "n", "shift every sample right, arithmetically, by n mod 32 bits"},
    {"<<", 1, [](W& w, const A& a) { left_shift(w, a[0]); },  //
     "n", "shift every sample left by n mod 32 bits"},
    {"flip", 0, [](W& w, const A&) { flip(w); },  //
     "", "transpose: the top row becomes the left column"},
    {"mirror", 0, [](W& w, const A&) { mirror(w); },  //
     "", "reverse every row"},
    {"append", 2, [](W& w, const A& a) { append(w, a[0], a[1]); },  //
     "lines value", "add lines rows of the sample value at the bottom"},
    {"detract", 1, [](W& w, const A& a) { detract(w, a[0]); },  //
     "lines", "remove lines rows at the bottom (never all of them)"},
    {"blurbox", 1, [](W& w, const A& a) { blurbox(w, a[0]); },  //
     "r", "box blur along the rows over 2r + 1 samples"},
    {"gaussian", 2, [](W& w, const A& a) { gaussian(w, a[0], a[1]); },  //
     "count r", "count passes of blurbox r, a bell-shaped blur"},
}};

}  // namespace

const CommandTable command_table{rows};

}  // namespace pixmill
