// ptrglyph / altglyph: no arguments; reads ARROW_INPUT from the current
// directory and writes ARROW_OUTPUT there. The build sets both names,
// ARROW_AFTER_COMMENT, the text that follows the header comment, and
// ARROW_PROGRAM, the name --version prints.
#include "arrow.h"
#include "messages.h"
#include "process_start.h"

int main(int argc, char** argv) {
  if (!pixmill::start_process(pixmill::messages::arrow_out_of_memory)) return 1;
  return pixmill::arrow_main(argc, argv, {ARROW_PROGRAM, ARROW_INPUT, ARROW_OUTPUT, ARROW_AFTER_COMMENT});
}
