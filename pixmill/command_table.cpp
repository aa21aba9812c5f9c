#include "command_table.h"

#include <array>

#include "arithmetic.h"
#include "blur.h"
#include "geometry.h"

namespace pixmill {
namespace {

// Actions from operations of none, one and two arguments.
template <void (*operation)(WorkingImage&)>
constexpr CommandAction none{0, [](WorkingImage& w, const CommandArguments&) { operation(w); }};
template <void (*operation)(WorkingImage&, int32_t)>
constexpr CommandAction one{1, [](WorkingImage& w, const CommandArguments& a) { operation(w, a[0]); }};
template <void (*operation)(WorkingImage&, int32_t, int32_t)>
constexpr CommandAction two{2, [](WorkingImage& w, const CommandArguments& a) { operation(w, a[0], a[1]); }};

// Keyword, action, then the help text: the summary and the argument names.
const std::array<CommandRow, 13> rows{{
    {"clip", none<clip>, "saturate every sample to 0 .. 16777215"},
    {"threshold", one<threshold>, "samples below t become 0, the others 16777215", "t"},
    {"*", one<mul>, "multiply every sample by n (wraps modulo 2^32)", "n"},
    {"+", one<add>, "add n to every sample (wraps modulo 2^32)", "n"},
    {"/", one<divide>, "divide every sample by n, truncating toward zero; / 0 does nothing", "n"},
    {">>", one<right_shift>, "shift every sample right, arithmetically, by n mod 32 bits", "n"},
    {"<<", one<left_shift>, "shift every sample left by n mod 32 bits", "n"},
    {"flip", none<flip>, "transpose: the top row becomes the left column"},
    {"mirror", none<mirror>, "reverse every row"},
    {"append", two<append>, "add lines rows of the sample value at the bottom", "lines value"},
    {"detract", one<detract>, "remove lines rows at the bottom (never all of them)", "lines"},
    {"blurbox", one<blurbox>, "box blur along the rows over 2r + 1 samples", "r"},
    {"gaussian", two<gaussian>, "count passes of blurbox r, a bell-shaped blur", "count r"},
}};

}  // namespace

const CommandTable command_table{rows};

}  // namespace pixmill
