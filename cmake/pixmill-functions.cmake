# Build-time artwork with pixmill, for the projects that use it:
#
#   pixmill_add_image(OUTPUT out.png INPUT in.png [COMMANDS file.cmd] [FORCE_GAMMA])
#   pixmill_add_arrow(OUTPUT arrow.inc INPUT picture.png [VARIANT ptrglyph|altglyph])
#   pixmill_check_commands(OUTPUT stamp COMMANDS file.cmd...)
#
# Each adds a custom command that makes OUTPUT; list OUTPUT in the DEPENDS of
# a target (or among its sources) to have it built. A relative OUTPUT is taken
# from the current binary directory, a relative INPUT or COMMANDS from the
# current source directory, as add_custom_command takes them.
#
# The programs are the targets pixmill::pixmill, pixmill::ptrglyph and
# pixmill::altglyph: imported ones after find_package(pixmill), the project's
# own ones after add_subdirectory or FetchContent.
include_guard(GLOBAL)
if(CMAKE_VERSION VERSION_LESS 3.20)
  message(FATAL_ERROR "pixmill's CMake functions need CMake 3.20 or later")
endif()

# Absolute path of PATH, relative ones taken from BASE.
function(_pixmill_absolute variable path base)
  cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY "${base}" NORMALIZE OUTPUT_VARIABLE absolute)
  set(${variable} "${absolute}" PARENT_SCOPE)
endfunction()

function(_pixmill_require function)
  foreach(keyword IN LISTS ARGN)
    if("${arg_${keyword}}" STREQUAL "")
      message(FATAL_ERROR "${function}: ${keyword} is required")
    endif()
  endforeach()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${function}: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
endfunction()

# OUTPUT is INPUT run through the command file COMMANDS (none: converted to
# linear greyscale only); FORCE_GAMMA passes -f. The image is made again when
# the input, the command file or pixmill changes. PIXMILL_STRICT=1 makes a
# line of the command file that runs nothing fail the build.
function(pixmill_add_image)
  cmake_parse_arguments(PARSE_ARGV 0 arg "FORCE_GAMMA" "OUTPUT;INPUT;COMMANDS" "")
  _pixmill_require(pixmill_add_image OUTPUT INPUT)
  _pixmill_absolute(output "${arg_OUTPUT}" "${CMAKE_CURRENT_BINARY_DIR}")
  _pixmill_absolute(input "${arg_INPUT}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(commands "")
  if(NOT "${arg_COMMANDS}" STREQUAL "")
    _pixmill_absolute(commands "${arg_COMMANDS}" "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  set(force "")
  if(arg_FORCE_GAMMA)
    set(force -f)
  endif()
  cmake_path(GET output PARENT_PATH output_dir)
  file(MAKE_DIRECTORY "${output_dir}")
  cmake_path(RELATIVE_PATH output BASE_DIRECTORY "${CMAKE_BINARY_DIR}" OUTPUT_VARIABLE shown)
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E env PIXMILL_STRICT=1
            "$<TARGET_FILE:pixmill::pixmill>" ${force} "${input}" "${commands}" "${output}"
    DEPENDS "${input}" ${commands} "$<TARGET_FILE:pixmill::pixmill>"
    COMMENT "pixmill: ${shown}"
    VERBATIM)
endfunction()

# OUTPUT is the include file that the generator VARIANT (ptrglyph, the
# default, or altglyph) makes of the picture INPUT. The generator reads and
# writes fixed names in its current directory, so each arrow has a working
# directory of its own under the build tree and arrows can be made in
# parallel.
function(pixmill_add_arrow)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT;INPUT;VARIANT" "")
  _pixmill_require(pixmill_add_arrow OUTPUT INPUT)
  if("${arg_VARIANT}" STREQUAL "")
    set(arg_VARIANT ptrglyph)
  endif()
  if(NOT arg_VARIANT MATCHES "^(ptrglyph|altglyph)$")
    message(FATAL_ERROR "pixmill_add_arrow: VARIANT is ptrglyph or altglyph, not ${arg_VARIANT}")
  endif()
  set(program ${arg_VARIANT})
  _pixmill_absolute(output "${arg_OUTPUT}" "${CMAKE_CURRENT_BINARY_DIR}")
  _pixmill_absolute(input "${arg_INPUT}" "${CMAKE_CURRENT_SOURCE_DIR}")
  cmake_path(GET output PARENT_PATH output_dir)
  cmake_path(GET output FILENAME output_name)
  # One directory per output file, named after it and unique by its path.
  string(SHA1 key "${output}")
  string(SUBSTRING "${key}" 0 12 key)
  set(work "${CMAKE_CURRENT_BINARY_DIR}/pixmill-arrows/${output_name}-${key}")
  file(MAKE_DIRECTORY "${output_dir}" "${work}")
  cmake_path(RELATIVE_PATH output BASE_DIRECTORY "${CMAKE_BINARY_DIR}" OUTPUT_VARIABLE shown)
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${input}" ${program}.png
    COMMAND "$<TARGET_FILE:pixmill::${program}>"
    COMMAND "${CMAKE_COMMAND}" -E copy ${program}.inc "${output}"
    WORKING_DIRECTORY "${work}"
    BYPRODUCTS "${work}/${program}.png" "${work}/${program}.inc"
    DEPENDS "${input}" "$<TARGET_FILE:pixmill::${program}>"
    COMMENT "${program}: ${shown}"
    VERBATIM)
endfunction()

# OUTPUT is a stamp file, made when `pixmill --check` finds no problem in the
# command files COMMANDS (the strict checks, with no image), and made again
# when one of them changes; a problem fails the build with its FILE:LINE
# report.
function(pixmill_check_commands)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT" "COMMANDS")
  _pixmill_require(pixmill_check_commands OUTPUT COMMANDS)
  _pixmill_absolute(output "${arg_OUTPUT}" "${CMAKE_CURRENT_BINARY_DIR}")
  set(commands "")
  foreach(file IN LISTS arg_COMMANDS)
    _pixmill_absolute(absolute "${file}" "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND commands "${absolute}")
  endforeach()
  cmake_path(GET output PARENT_PATH output_dir)
  file(MAKE_DIRECTORY "${output_dir}")
  cmake_path(RELATIVE_PATH output BASE_DIRECTORY "${CMAKE_BINARY_DIR}" OUTPUT_VARIABLE shown)
  add_custom_command(OUTPUT "${output}"
    COMMAND "$<TARGET_FILE:pixmill::pixmill>" --check ${commands}
    COMMAND "${CMAKE_COMMAND}" -E touch "${output}"
    DEPENDS ${commands} "$<TARGET_FILE:pixmill::pixmill>"
    COMMENT "pixmill --check: ${shown}"
    VERBATIM)
endfunction()
