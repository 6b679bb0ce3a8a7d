# For the build's generator scripts: writes `text` to `output` only when it differs from what the
# file holds, so an unchanged result rebuilds nothing that depends on it.
function(halvo_write_if_changed output text)
  if(EXISTS "${output}")
    file(READ "${output}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${output}" "${text}")
endfunction()
