// ptrglyph / altglyph: no arguments; reads ARROW_INPUT from the current
// directory and writes ARROW_OUTPUT there. The build sets both names and
// ARROW_AFTER_COMMENT, the text that follows the header comment.
#include "arrow.h"
#include "signal_cleanup.h"

int main() {
  pixmill::install_signal_cleanup();
  return run_arrow({ARROW_INPUT, ARROW_OUTPUT, ARROW_AFTER_COMMENT});
}
