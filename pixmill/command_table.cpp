#include "command_table.h"

#include <array>

#include "arithmetic.h"
#include "blur.h"
#include "geometry.h"

namespace {

using A = CommandArguments;

const std::array<CommandRow, 13> rows{{
    {"clip", 0, [](WorkingImage& w, const A&) { clip(w); }},
    {"threshold", 1, [](WorkingImage& w, const A& a) { threshold(w, a[0]); }},
    {"*", 1, [](WorkingImage& w, const A& a) { mul(w, a[0]); }},
    {"+", 1, [](WorkingImage& w, const A& a) { add(w, a[0]); }},
    {"/", 1, [](WorkingImage& w, const A& a) { if (a[0] != 0) divide(w, a[0]); }},
    {">>", 1, [](WorkingImage& w, const A& a) { right_shift(w, a[0]); }},
    {"<<", 1, [](WorkingImage& w, const A& a) { left_shift(w, a[0]); }},
    {"flip", 0, [](WorkingImage& w, const A&) { flip(w); }},
    {"mirror", 0, [](WorkingImage& w, const A&) { mirror(w); }},
    {"append", 2, [](WorkingImage& w, const A& a) { append(w, a[0], a[1]); }},
    {"detract", 1, [](WorkingImage& w, const A& a) { detract(w, a[0]); }},
    {"blurbox", 1, [](WorkingImage& w, const A& a) { blurbox(w, a[0]); }},
    {"gaussian", 2, [](WorkingImage& w, const A& a) { gaussian(w, a[0], a[1]); }},
}};

}  // namespace

const std::span<const CommandRow> command_table{rows};
