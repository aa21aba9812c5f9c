// Every report line of the tools, each made by one function named for its
// occasion: the texts are the tools' own, byte for byte, newline included,
// and README.md's message tables list exactly these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pixmill::messages {

// pixmill: its input.
std::string cannot_open_input(const char* name, const char* reason);
std::string cannot_read_input(const char* name, const char* reason);
// The reason given when an image's working memory would exceed what is
// available: "W x H pixels need N bytes of memory, more than the M available".
std::string too_large_for_memory(size_t xs, size_t ys, uint64_t needed, uint64_t available);

// pixmill: its command file.
std::string cannot_open_command_file(const char* name);
std::string cannot_read_command_file(const char* name, const char* reason);
std::string invalid_command(const char* name);
std::string no_separator(const char* name);
// Under strict checking (PIXMILL_STRICT=1, --strict, --check), each report
// of a command line begins with where it stands: "FILE:LINE: MESSAGE".
std::string at_line(const char* file, size_t line, const std::string& message);
// Strict checks of a command line's arguments; ARGUMENT is the argument's
// name as --help shows it, TEXT what stands in the line.
std::string missing_argument(const char* command, const char* argument);
std::string not_an_integer(const char* command, const char* argument, const char* text);
std::string out_of_range(const char* command, const char* argument, const char* text);
std::string unexpected_text(const char* command, const char* text);  // COMMAND: the line up to the text
inline constexpr char line_too_long[] = "Line longer than 1023 bytes, its newline included.\n";
inline constexpr char not_text[] = "Not a text file: a NUL byte.\n";
// Text from a command file as a report shows it: control characters and
// bytes that are not UTF-8 written as C escapes (\r, \t, \x1b), the rest as
// it is.
std::string shown(std::string_view text);

// pixmill: its output.
std::string cannot_open_output(const char* name);
std::string cannot_write_output(const char* name, const char* reason);
inline constexpr char image_without_pixels[] = "an image needs at least one row and one column";
inline constexpr char image_too_large_for_png[] = "the image is too large for PNG";
std::string cannot_write_standard_output(const char* reason);
std::string same_output(const char* first_input, const char* second_input, const char* output);
std::string cannot_use_output_directory(const char* name, const char* reason);
inline constexpr char batch_standard_stream[] = "--batch reads and writes files only: write ./- for a file named -.\n";
inline constexpr char empty_output_directory[] = "The output directory name is empty.\n";

// pixmill: its environment.
std::string invalid_threads(const char* value, unsigned max_threads);
std::string invalid_strict(const char* value);
std::string invalid_background(const char* value);  // PIXMILL_BACKGROUND
// The same for the options --threads=N and --background=LEVEL.
std::string invalid_threads_option(const char* value, unsigned max_threads);
std::string invalid_background_option(const char* value);

// pixmill: memory.
inline constexpr char out_of_memory[] = "Out of memory.\n";
inline constexpr char out_of_memory_flipping[] = "Out of memory when flipping.\n";
inline constexpr char out_of_memory_appending[] = "Out of memory when appending lines to the image.\n";
inline constexpr char out_of_memory_detracting[] = "Out of memory at detract.\n";
inline constexpr char out_of_memory_blurring[] = "Out of memory when box blurring.\n";

// The generators ("arrow" is the name they report under).
std::string arrow_failure(const char* what, const char* reason);  // "arrow: WHAT: REASON"
std::string arrow_system_error(const char* reason);               // "arrow: REASON", as perror writes it
std::string arrow_picture_too_high(const char* name, int64_t rows);
inline constexpr char arrow_out_of_memory[] = "Not enough memory\n";

}  // namespace pixmill::messages
