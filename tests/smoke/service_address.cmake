# cmake -DSOURCE=DIR -DSCRATCH=DIR -P service_address.cmake: the check of the shell's service
# address, first on a table of addresses, then as a school's IT person meets it: a configure of the
# source tree with a bad -DVELMORA_SERVICE_URL stops with the reason.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/service_url.cmake)
set(failures 0)
macro(fail text)
  message(SEND_ERROR "${text}")
  math(EXPR failures "${failures} + 1")
endmacro()

# ADDRESS and what the shell is given
set(good
  "http://127.0.0.1:8787|http://127.0.0.1:8787"
  "https://velmora.example.edu.cn|https://velmora.example.edu.cn"
  "HTTPS://Velmora.Example.EDU.cn/|https://velmora.example.edu.cn"
  "http://192.168.1.20:8080/|http://192.168.1.20:8080"
  "http://[::1]:8787|http://[::1]:8787"
  "http://school-server:65535|http://school-server:65535")
foreach(row IN LISTS good)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 address)
  list(GET row 1 expected)
  velmora_service_url_check("${address}" canonical problem)
  if(NOT problem STREQUAL "" OR NOT canonical STREQUAL expected)
    fail("${address}: got \"${canonical}\" (${problem}), expected \"${expected}\"")
  endif()
endforeach()

# ADDRESS and a part of the reason given
set(bad
  "|地址是空的"
  "velmora.example.edu.cn|缺少 http:// 或 https://"
  "ftp://files.example.edu.cn|不支持 ftp://"
  "file:///srv/velmora|不支持 file://"
  "https://school.example/velmora|不能带路径（/velmora）"
  "https://school.example//|不能带路径（//）"
  "https://admin@school.example|用户名或密码"
  "https://admin:secret@school.example:8443|用户名或密码"
  "https://school.example/?x=1|查询参数"
  "https://school.example#top|查询参数"
  "https://|缺少主机名"
  "https://:8443|主机名或端口不对"
  "https://school.example:|端口须是"
  "https://school.example:0|端口须是"
  "https://school.example:65536|端口须是"
  "https://school.example:123456789012345678901|端口须是"
  "https://school.example:84a3|主机名或端口不对"
  "https://school_server|主机名或端口不对"
  "https://.example|主机名不对"
  "https://school..example|主机名不对"
  "https://school.example /|不能有空格"
  "https://school.example\"/|不能有空格、引号")
foreach(row IN LISTS bad)
  string(FIND "${row}" "|" bar)
  string(SUBSTRING "${row}" 0 ${bar} address)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${row}" ${after} -1 reason)
  velmora_service_url_check("${address}" canonical problem)
  string(FIND "${problem}" "${reason}" at)
  if(at EQUAL -1 OR NOT canonical STREQUAL "")
    fail("${address}: got \"${canonical}\" (${problem}), expected a refusal naming \"${reason}\"")
  endif()
endforeach()

# The real configure: it stops before looking for a compiler, so each try takes a moment.
set(configured
  "https://school.example/velmora|地址只能到主机和端口为止，不能带路径（/velmora）"
  "https://admin@school.example|地址不能带用户名或密码"
  "ftp://school.example|只支持 http:// 或 https://，不支持 ftp://")
set(n 0)
foreach(row IN LISTS configured)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 address)
  list(GET row 1 reason)
  math(EXPR n "${n} + 1")
  file(REMOVE_RECURSE ${SCRATCH}/${n})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${SCRATCH}/${n} -DVELMORA_SERVICE_URL=${address}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # CMake wraps the message at its spaces.
  string(REGEX REPLACE "[ \n]+" "" err_text "${err}")
  string(REGEX REPLACE "[ \n]+" "" expected "VELMORA_SERVICE_URL=\"${address}\" 不能用作服务地址：${reason}")
  string(FIND "${err_text}" "${expected}" at)
  string(FIND "${err_text}" "例如-DVELMORA_SERVICE_URL=https://" example)
  if(result EQUAL 0 OR at EQUAL -1 OR example EQUAL -1)
    fail("configure with ${address}: exit ${result}, expected a failure naming \"${reason}\" and an example:\n${err}")
  endif()
  string(FIND "${out}" "C++ compiler" compiler)
  if(NOT compiler EQUAL -1)
    fail("configure with ${address} went on to the compilers before refusing it")
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} address checks failed")
endif()
