#include "run.h"

#include <new>

#include "command_table.h"
#include "engine.h"
#include "failure.h"
#include "interpreter.h"
#include "messages.h"
#include "output.h"
#include "png_writer.h"

namespace pixmill {

namespace {

constexpr size_t after_every_step = SIZE_MAX;

// The first failure of a run and where the program stood: the number of
// steps that ran before it (after_every_step for the writer's).
struct Stop {
  size_t position;
  std::string line;
};

// Runs the plan into the output; returns the failure that stopped it.
std::optional<Stop> execute(PngReader& input, const Program& program, bool fails_at_end, const char* output,
                            WorkerPool& pool) {
  const Plan plan = plan_program(program, input.xs(), input.ys(), input.memory_limit());
  SampleBuffer image;
  FirstSource first;
  if (input.interlaced()) {
    image = input.read_image();
    first.image = &image;
  } else {
    first.decoder = &input;
  }
  OutputFile file;
  std::optional<PngWriter> writer;
  auto open_sink = [&](size_t xs, size_t ys) -> GreyRowSink* {
    if (fails_at_end) return nullptr;
    open_output(file, output);
    return &writer.emplace(file.stream(), output, xs, ys, pool);
  };
  try {
    run_plan(plan, program, first, open_sink, pool);
    if (fails_at_end) return Stop{program.steps.size(), program.read_failure.value_or("")};
    writer->finish();
    commit_output(file, output);
  } catch (const SourceFailure& failure) {
    throw Failure(failure.what());
  } catch (const StepFailure& failure) {
    return Stop{failure.step, failure.what()};
  } catch (const Failure& failure) {
    return Stop{after_every_step, failure.what()};
  } catch (const std::bad_alloc&) {
    return Stop{after_every_step, messages::out_of_memory};
  }
  return std::nullopt;
}

}  // namespace

LoadedProgram load_program(const char* filename, const ReadMode& mode) {
  LoadedProgram loaded;
  try {
    loaded.program = read_program(filename, command_table, mode);
  } catch (const Failure& failure) {
    loaded.open_failure = failure.what();
  }
  return loaded;
}

int run_conversion(PngReader& input, const LoadedProgram& commands, const char* output, const RunSettings& settings,
                   WorkerPool& pool, std::FILE* diagnostics) {
  const Program& program = commands.program;
  std::optional<Stop> stop;
  if (commands.open_failure) {
    stop = Stop{0, *commands.open_failure};
  } else {
    const bool fails_at_end = program.read_failure || (settings.strict && !program.notices.empty());
    stop = execute(input, program, fails_at_end, output, pool);
  }
  // A damaged input decides the run whatever else went wrong, as when the
  // whole input was decoded before anything else was done.
  if (stop) input.drain();
  if (settings.report_notices) write_notices(program, stop ? stop->position : every_line, diagnostics);
  if (!stop) return 0;
  std::fputs(step_report(program, stop->position, stop->line).c_str(), diagnostics);
  return 1;
}

}  // namespace pixmill
