#include "command_table.h"

#include <algorithm>

#include "arithmetic.h"
#include "blur.h"
#include "geometry.h"

namespace pixmill {

namespace {

using A = CommandArguments;
using Kernel = void (*)(int32_t*, size_t, size_t, const A&);

using Cost = uint64_t (*)(const A&);

constexpr Command within_rows(std::string_view keyword, int arguments, Kernel kernel, std::string_view summary,
                              std::string_view names, std::string_view example,
                              const char* out_of_memory = messages::out_of_memory, Cost cost = nullptr) {
  return {.keyword = keyword,
          .argument_count = arguments,
          .summary = summary,
          .argument_names = names,
          .example = example,
          .kernel = kernel,
          .cost = cost,
          .out_of_memory = out_of_memory};
}

constexpr Command on_row_count(std::string_view keyword, int arguments, RowChange (*row_change)(size_t, const A&),
                               std::string_view summary, std::string_view names, std::string_view example,
                               const char* out_of_memory) {
  return {.keyword = keyword,
          .argument_count = arguments,
          .summary = summary,
          .argument_names = names,
          .example = example,
          .works = Works::on_row_count,
          .row_change = row_change,
          .out_of_memory = out_of_memory};
}

constexpr Command on_whole_image(std::string_view keyword, const Gather& gather, std::string_view summary,
                                 std::string_view example, const char* out_of_memory) {
  return {.keyword = keyword,
          .summary = summary,
          .example = example,
          .works = Works::on_whole_image,
          .gather = &gather,
          .out_of_memory = out_of_memory};
}

// Arithmetic changes every sample of a band alike.
template <void (*operation)(int32_t*, size_t, int32_t)>
void on_samples(int32_t* rows, size_t xs, size_t count, const A& a) {
  operation(rows, xs * count, a[0]);
}

void clip_rows(int32_t* rows, size_t xs, size_t count, const A&) { clip(rows, xs * count); }
void mirror_rows(int32_t* rows, size_t xs, size_t count, const A&) { mirror(rows, xs, count); }
void blurbox_rows(int32_t* rows, size_t xs, size_t count, const A& a) { blurbox(rows, xs, count, a[0]); }
void gaussian_rows(int32_t* rows, size_t xs, size_t count, const A& a) { gaussian(rows, xs, count, a[0], a[1]); }
RowChange append_rows(size_t ys, const A& a) { return append(ys, a[0], a[1]); }
RowChange detract_rows(size_t ys, const A& a) { return detract(ys, a[0]); }

constexpr const char* blur_memory = messages::out_of_memory_blurring;

// A blur pass costs about eight simple passes; many passes often stop early,
// at the rows' fixed point.
uint64_t blur_passes_cost(int32_t passes) { return 8 * static_cast<uint64_t>(std::clamp(passes, 0, 1024)); }
uint64_t blurbox_cost(const A&) { return blur_passes_cost(1); }
uint64_t gaussian_cost(const A& a) { return blur_passes_cost(a[0]); }

// clang-format off
const Command commands[] = {
    within_rows("clip", 0, clip_rows, "saturate every sample to 0 .. 16777215", "", "clip"),
    within_rows("threshold", 1, on_samples<threshold>, "samples below t become 0, the others 16777215", "t",
                "threshold 8421504"),
    within_rows("*", 1, on_samples<mul>, "multiply every sample by n (wraps modulo 2^32)", "n", "* 3"),
    within_rows("+", 1, on_samples<add>, "add n to every sample (wraps modulo 2^32)", "n", "+ -65793"),
    within_rows("/", 1, on_samples<divide>, "divide every sample by n, truncating toward zero; / 0 does nothing", "n",
                "/ 2"),
    within_rows(">>", 1, on_samples<right_shift>, "shift every sample right, arithmetically, by n mod 32 bits", "n",
                ">> 8"),
    within_rows("<<", 1, on_samples<left_shift>, "shift every sample left by n mod 32 bits", "n", "<< 1"),
    on_whole_image("flip", flip, "transpose: the top row becomes the left column", "flip",
                   messages::out_of_memory_flipping),
    within_rows("mirror", 0, mirror_rows, "reverse every row", "", "mirror"),
    on_row_count("append", 2, append_rows, "add lines rows of the sample value at the bottom", "lines value",
                 "append 16 16777215", messages::out_of_memory_appending),
    on_row_count("detract", 1, detract_rows, "remove lines rows at the bottom (never all of them)", "lines",
                 "detract 32", messages::out_of_memory_detracting),
    within_rows("blurbox", 1, blurbox_rows, "box blur along the rows over 2r + 1 samples", "r", "blurbox 2",
                blur_memory, blurbox_cost),
    within_rows("gaussian", 2, gaussian_rows, "count passes of blurbox r, a bell-shaped blur", "count r",
                "gaussian 3 2", blur_memory, gaussian_cost),
};
// clang-format on

}  // namespace

const CommandTable command_table{commands};

}  // namespace pixmill
