#include "column_span.h"

#include <algorithm>

#include "sample_scale.h"

namespace pixmill {

SpanStrip::SpanStrip(const ColumnSpan& span, const Program& program, size_t rows, size_t x0, size_t x1)
    : program_(program), x0_(x0), width_(x1 - x0), parts_(span.steps.size()), row_(width_) {
  for (size_t i = 0; i < span.steps.size(); ++i) {
    const ColumnStep& step = span.steps[i];
    parts_[i].step = &step;
    if (const ColumnPasses* passes = std::get_if<ColumnPasses>(&step)) {
      parts_[i].blur.emplace_back(width_, rows, passes->blur.passes, passes->blur.radius);
      parts_[i].out.resize(width_);
    }
  }
}

size_t SpanStrip::emitted_after(size_t pushed) const {
  for (const Part& part : parts_) {
    if (!part.blur.empty()) pushed = part.blur[0].emitted_after(pushed);
  }
  return pushed;
}

void SpanStrip::push_rows(const int32_t* rows, size_t xs, size_t count, int32_t* out, size_t out_xs) {
  out_ = out;
  levels_ = nullptr;
  out_xs_ = out_xs;
  push_rows(rows, xs, count);
}

void SpanStrip::push_rows(const int32_t* rows, size_t xs, size_t count, uint8_t* out, size_t out_xs) {
  out_ = nullptr;
  levels_ = out;
  out_xs_ = out_xs;
  push_rows(rows, xs, count);
}

void SpanStrip::push_rows(const int32_t* rows, size_t xs, size_t count) {
  first_out_ = delivered_;
  // A blur only reads the row it takes: one that comes first takes the
  // rows where they are.
  const bool direct = !parts_.empty() && !parts_[0].blur.empty() && x0_ + width_ <= xs;
  for (size_t y = 0; y < count; ++y) {
    const int32_t* row = rows + y * xs;
    if (direct) {
      run_from(0, const_cast<int32_t*>(row + x0_));
      continue;
    }
    // Columns past the rows' width are made by the span's steps; until then
    // they hold 0.
    const size_t have = x0_ < xs ? std::min(width_, xs - x0_) : 0;
    if (have > 0) std::copy(row + x0_, row + x0_ + have, row_.data());  // no pointer past the rows
    std::fill(row_.begin() + static_cast<ptrdiff_t>(have), row_.end(), 0);
    run_from(0, row_.data());
  }
}

void SpanStrip::run_from(size_t part, int32_t* row) {
  for (; part < parts_.size() && parts_[part].blur.empty(); ++part) {
    const ColumnStep& step = *parts_[part].step;
    if (const SampleStep* sample_step = std::get_if<SampleStep>(&step)) {
      const Step& run = program_.steps[sample_step->step];
      run.command->kernel(row, width_, 1, run.arguments);
    } else if (const ColumnChange* change = std::get_if<ColumnChange>(&step)) {
      // Columns [keep, keep + add) become the added ones.
      const RowChange& columns = change->columns;
      const size_t from = std::max(columns.keep, x0_);
      const size_t to = std::min(columns.keep + columns.add, x0_ + width_);
      if (from < to) std::fill(row + (from - x0_), row + (to - x0_), columns.value);
    }
  }
  if (part == parts_.size()) {
    deliver(row);
    return;
  }
  Part& blur = parts_[part];
  // The last step writes straight into the output when it can.
  const bool straight = part + 1 == parts_.size() && whole_in_output();
  blur.blur[0].push(
      row, [&](size_t) { return straight ? destination() : blur.out.data(); },
      [&](const int32_t* out) { run_from(part + 1, const_cast<int32_t*>(out)); });
}

void SpanStrip::deliver(const int32_t* row) {
  const size_t kept = x0_ < out_xs_ ? std::min(width_, out_xs_ - x0_) : 0;
  if (kept && levels_) {
    narrow(row, levels_ + (delivered_ - first_out_) * out_xs_ + x0_, kept);
  } else if (kept && row != destination()) {
    std::copy(row, row + kept, destination());
  }
  ++delivered_;
}

}  // namespace pixmill
