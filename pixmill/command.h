// What the command table says about each command: its keyword and
// arguments, and how it changes the working image, in one of three ways:
//
// - within rows: each row by itself, by a kernel over a band of rows, so
//   that bands can be worked on side by side and as they arrive;
// - on the row count: rows are removed or added at the bottom only, so no
//   sample changes and rows can still stream;
// - on the whole image: a new image is gathered from all the rows (the
//   rows of the old one are placed band by band); what follows reads it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "messages.h"

namespace pixmill {

using CommandArguments = std::array<int32_t, 2>;

// Which rows remain and which are added: the first `keep` rows stay, then
// `add` rows whose samples are all `value` follow.
struct RowChange {
  size_t keep;
  size_t add;
  int32_t value;
};

enum class Works { within_rows, on_row_count, on_whole_image };

// The size of an image: xs samples wide, ys rows high.
struct Shape {
  size_t xs = 0;
  size_t ys = 0;
  bool operator==(const Shape&) const = default;
};

// A command that needs the whole image: the shape of the image it makes
// from one of shape `from`, and how rows [first, first + count) of the old
// image (`from.xs` samples each, consecutive at `rows`) land in the new one
// (of shape `to`, at `image`). Both shapes are given whole, so a command may
// place a row anywhere (a half turn puts the old row y at row from.ys - 1 - y).
// Bands land in any order and side by side, so place() writes only what
// comes from its own rows.
struct Gather {
  Shape (*shape)(Shape from);
  void (*place)(const int32_t* rows, size_t first, size_t count, Shape from, int32_t* image, Shape to);
  // The same for rows of 8-bit grey levels.
  void (*place_levels)(const uint8_t* rows, size_t first, size_t count, Shape from, uint8_t* image, Shape to);
};

struct Command {
  std::string_view keyword{};         // matched exactly, case-sensitively, whole
  int argument_count = 0;             // 0, 1 or 2 numbers read by the number rule
  std::string_view summary{};         // one line for --help
  std::string_view argument_names{};  // for --help, e.g. "count r"
  std::string_view example{};         // a line that runs it, as the README shows it, e.g. "gaussian 3 2"
  Works works = Works::within_rows;
  // within_rows: changes `count` consecutive rows of `xs` samples in place.
  void (*kernel)(int32_t* rows, size_t xs, size_t count, const CommandArguments&) = nullptr;
  // within_rows: about how costly the kernel is per sample, a simple pass
  // over the samples being 1; it decides how finely the work is shared.
  uint64_t (*cost)(const CommandArguments&) = nullptr;
  // on_row_count: the change for an image of `ys` rows.
  RowChange (*row_change)(size_t ys, const CommandArguments&) = nullptr;
  // on_whole_image.
  const Gather* gather = nullptr;
  // The report when the image the command makes cannot be held.
  const char* out_of_memory = messages::out_of_memory;
};

using CommandTable = std::span<const Command>;

}  // namespace pixmill
