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

// The first failure of a run: its report, and how many steps ran before it
// (every step, for a failure of the output or of the command file itself),
// which decides the reports of the command lines that come before it.
struct Stop {
  size_t steps_run;
  std::string line;
};

// What a run does with its result: writes the output, or drops it, when the
// command file has already decided that the run fails (it still runs, so
// that a failure of the input or of a step, which comes first, is found).
enum class Result { written, dropped };

// Runs the plan; returns the failure that stopped it.
std::optional<Stop> execute(PngReader& input, const Program& program, Result result, const char* output,
                            WorkerPool& pool) {
  const Pixels pixels = input.interlaced() ? Pixels::samples : Pixels::levels;
  const Plan plan = plan_program(program, input.xs(), input.ys(), input.memory_limit(), pixels);
  SampleBuffer image;
  FirstSource first = &input;
  if (input.interlaced()) {
    image = input.read_image();
    first = &image;
  }
  OutputFile file;
  std::optional<PngWriter> writer;
  OutputSink sink = NoSink{};
  if (result == Result::written) {
    sink = OpenSink([&](Shape shape) -> GreyRowSink& {
      open_output(file, output);
      return writer.emplace(file.stream(), output, shape.xs, shape.ys, pool);
    });
  }
  const size_t every_step = program.steps.size();
  try {
    run_plan(plan, program, first, sink, pool);
    if (result == Result::written) {
      writer->finish();
      commit_output(file, output);
    }
  } catch (const SourceFailure& failure) {
    throw Failure(failure.what());
  } catch (const StepFailure& failure) {
    return Stop{failure.step, failure.what()};
  } catch (const Failure& failure) {
    return Stop{every_step, failure.what()};
  } catch (const std::bad_alloc&) {
    return Stop{every_step, messages::out_of_memory};
  }
  return std::nullopt;
}

// Why the command file makes the run fail whatever else happens: a read
// error, or, in a strict run, lines that run nothing (their reports are the
// whole story, so the line of the failure itself is empty).
std::optional<std::string> refusal_of(const Program& program, const RunSettings& settings) {
  if (program.read_failure) return program.read_failure;
  if (settings.strict && !program.notices.empty()) return std::string();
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
    const std::optional<std::string> refusal = refusal_of(program, settings);
    stop = execute(input, program, refusal ? Result::dropped : Result::written, output, pool);
    if (!stop && refusal) stop = Stop{program.steps.size(), *refusal};
  }
  // A damaged input decides the run whatever else went wrong, as when the
  // whole input was decoded before anything else was done.
  if (stop) input.drain();
  if (settings.report_notices) write_notices(program, stop ? stop->steps_run : every_line, diagnostics);
  if (!stop) return 0;
  std::fputs(step_report(program, stop->steps_run, stop->line).c_str(), diagnostics);
  return 1;
}

}  // namespace pixmill
