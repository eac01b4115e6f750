# Builds the page script run_prettify.js: libjs-prettify's prettify.js, then our own
# lines (page_script_start.js) with prettify.css put into them as a string, then the
# heat pages' reading-order figures and replay (reading_order.js).
# Run with: cmake -DPRETTIFY_JS=... -DPRETTIFY_CSS=... -DSTART_JS=... -DREADING_ORDER_JS=... -DOUTPUT=...
#           -P page_script.cmake
cmake_minimum_required(VERSION 3.22)

foreach(var PRETTIFY_JS PRETTIFY_CSS START_JS READING_ORDER_JS OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "page_script.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${PRETTIFY_JS}" prettify_js)
file(READ "${PRETTIFY_CSS}" prettify_css)
file(READ "${START_JS}" start_js)
file(READ "${READING_ORDER_JS}" reading_order_js)

# The stylesheet as a JavaScript string literal.
string(REPLACE "\\" "\\\\" prettify_css "${prettify_css}")
string(REPLACE "\"" "\\\"" prettify_css "${prettify_css}")
string(REPLACE "\r" "\\r" prettify_css "${prettify_css}")
string(REPLACE "\n" "\\n" prettify_css "${prettify_css}")
string(REPLACE "@PRETTIFY_CSS@" "\"${prettify_css}\"" start_js "${start_js}")

set(header "/* run_prettify.js of Velmor Toolkit's exported pages, built from Debian's libjs-prettify.
 * google-code-prettify: Copyright 2006-2015 Google Inc. and its authors, under the
 * Apache License, Version 2.0. */
")

# Written beside the target and renamed, so an interrupted build leaves no half script.
get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
# The ";" ends prettify.js's last statement, which has none of its own.
file(WRITE "${OUTPUT}.part" "${header}${prettify_js}\n;\n${start_js}\n${reading_order_js}")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
