include_guard(GLOBAL)

# Appends to the list OUT, as "  <source>: <line>", every #include line that
# matches REGEX in the sources and headers under ROOT/FOLDER outside tests/.
function(lumora_include_hits root folder regex out)
  set(found ${${out}})
  file(GLOB_RECURSE sources RELATIVE ${root} ${root}/${folder}/*.h ${root}/${folder}/*.hpp
       ${root}/${folder}/*.c ${root}/${folder}/*.cc ${root}/${folder}/*.cpp)
  foreach(source ${sources})
    if(source MATCHES "(^|/)tests/")
      continue()
    endif()
    file(STRINGS ${root}/${source} hits REGEX "${regex}")
    foreach(hit ${hits})
      string(STRIP "${hit}" hit)
      list(APPEND found "  ${source}: ${hit}")
    endforeach()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
