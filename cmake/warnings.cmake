# Warnings are errors everywhere in our own code.
add_compile_options(-Wall -Wextra -Wpedantic -Werror -Wno-unused-parameter)
add_compile_definitions(_GLIBCXX_ASSERTIONS)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # UTF-8 identifiers name controls and routines as the users' language does.
  add_compile_options(-finput-charset=UTF-8)
endif()
