#include "command_table.h"

#include "arithmetic.h"
#include "blur.h"
#include "geometry.h"

namespace pixmill {

namespace {

using A = CommandArguments;

// Arithmetic rows change every sample of a band alike.
template <void (*operation)(int32_t*, size_t, int32_t)>
void on_samples(int32_t* rows, size_t xs, size_t count, const A& a) {
  operation(rows, xs * count, a[0]);
}

const CommandRow rows[] = {
    {.keyword = "clip",
     .summary = "saturate samples to 0 … 16777215",
     .kernel = [](int32_t* r, size_t xs, size_t n, const A&) { clip(r, xs * n); }},
    {.keyword = "threshold",
     .argument_count = 1,
     .summary = "samples below t become 0, the others 16777215",
     .kernel = on_samples<threshold>},
    {.keyword = "*", .argument_count = 1, .summary = "multiply by n, wrapping", .kernel = on_samples<mul>},
    {.keyword = "+", .argument_count = 1, .summary = "add n, wrapping (negative subtracts)", .kernel = on_samples<add>},
    {.keyword = "/",
     .argument_count = 1,
     .summary = "divide by n, truncating toward zero; / 0 does nothing",
     .kernel = on_samples<divide>},
    {.keyword = ">>", .argument_count = 1, .summary = "shift right arithmetically by n mod 32", .kernel = on_samples<right_shift>},
    {.keyword = "<<", .argument_count = 1, .summary = "shift left by n mod 32", .kernel = on_samples<left_shift>},
    {.keyword = "flip",
     .summary = "transpose: the top row becomes the left column",
     .works = Works::on_whole_image,
     .gather = &flip,
     .out_of_memory = "Out of memory when flipping.\n"},
    {.keyword = "mirror",
     .summary = "reverse every row",
     .kernel = [](int32_t* r, size_t xs, size_t n, const A&) { mirror(r, xs, n); }},
    {.keyword = "append",
     .argument_count = 2,
     .summary = "add `lines` rows of `value` at the bottom",
     .works = Works::on_row_count,
     .row_change = [](size_t ys, const A& a) { return append(ys, a[0], a[1]); },
     .out_of_memory = "Out of memory when appending lines to the image.\n"},
    {.keyword = "detract",
     .argument_count = 1,
     .summary = "remove `lines` rows at the bottom (never all)",
     .works = Works::on_row_count,
     .row_change = [](size_t ys, const A& a) { return detract(ys, a[0]); },
     .out_of_memory = "Out of memory at detract.\n"},
    {.keyword = "blurbox",
     .argument_count = 1,
     .summary = "box blur along the rows, window 2r + 1",
     .kernel = [](int32_t* r, size_t xs, size_t n, const A& a) { blurbox(r, xs, n, a[0]); },
     .out_of_memory = "Out of memory when box blurring.\n"},
    {.keyword = "gaussian",
     .argument_count = 2,
     .summary = "`count` box blur passes of radius r",
     .kernel = [](int32_t* r, size_t xs, size_t n, const A& a) { gaussian(r, xs, n, a[0], a[1]); },
     .out_of_memory = "Out of memory when box blurring.\n"},
};

}  // namespace

const std::span<const CommandRow> command_table{rows};

}  // namespace pixmill
