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

// How a command between two transpositions runs when they are left out and
// it works on the image in its own orientation instead:
// - needs_gather: it cannot; the transpositions are made;
// - per_sample: as it is, sample by sample;
// - column_passes: as passes of the blur along the columns;
// - column_change: its rows added or removed at the bottom become columns
//   added or removed at the end of every row.
enum class Transposed { needs_gather, per_sample, column_passes, column_change };

// A blur command's passes and their radius.
struct BlurPasses {
  int32_t passes;
  int32_t radius;
};

// A command that needs the whole image: the size of the image it makes
// from one of xs × ys samples, and how rows [first, first + count) of the
// old image (xs samples each, consecutive at `rows`) land in the new one
// (new_xs × new_ys samples at `image`). Bands land in any order and side by
// side, so place() writes only what comes from its own rows.
struct Gather {
  void (*size)(size_t xs, size_t ys, size_t& new_xs, size_t& new_ys);
  void (*place)(const int32_t* rows, size_t xs, size_t first, size_t count, int32_t* image, size_t new_xs);
  // The same for rows of 8-bit grey levels.
  void (*place_levels)(const uint8_t* rows, size_t xs, size_t first, size_t count, uint8_t* image, size_t new_xs);
  // A transposition: two of them with the commands between them can run
  // without either (see Transposed).
  bool transposes = false;
};

struct Command {
  std::string_view keyword{};         // matched exactly, case-sensitively, whole
  int argument_count = 0;             // 0, 1 or 2 numbers read by the number rule
  std::string_view summary{};         // one line for --help
  std::string_view argument_names{};  // for --help, e.g. "count r"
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
  Transposed transposed = Transposed::needs_gather;
  // column_passes: the passes the arguments ask for.
  BlurPasses (*blur_passes)(const CommandArguments&) = nullptr;
  // The report when the image the command makes cannot be held.
  const char* out_of_memory = messages::out_of_memory;
};

using CommandTable = std::span<const Command>;

}  // namespace pixmill
