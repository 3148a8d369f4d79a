# Interop: tshark (Wireshark's dissectors) reads the advertiser's messages.
#   cmake -DPCAP_TOOL=... -DTSHARK=... -DPCAP=... [-DEMULATOR=...] -P tshark_check.cmake
execute_process(COMMAND ${EMULATOR} ${PCAP_TOOL} ${PCAP} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PCAP_TOOL} could not write ${PCAP}")
endif()
execute_process(COMMAND ${TSHARK} -r ${PCAP} -V -o udp.check_checksum:TRUE
                RESULT_VARIABLE status OUTPUT_VARIABLE decoded ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tshark failed on ${PCAP} (status ${status}): ${errors}")
endif()
foreach(bad "Malformed" "Expert Info (Error" "[Checksum Status: Bad]" "Bad checksum")
  string(FIND "${decoded}" "${bad}" at)
  if(NOT at EQUAL -1)
    string(SUBSTRING "${decoded}" ${at} 300 context)
    message(FATAL_ERROR "tshark reports '${bad}' in ${PCAP}: ...${context}...\n(rerun: ${TSHARK} -r ${PCAP} -V)")
  endif()
endforeach()
# What it must have read out of our records.
foreach(expected "Multicast Domain Name System (response)" "0123456789ABCDEF._matterc._udp.local"
                 "TXT: D=3840" "TXT: VP=65521+32768" "Port: 5540" "Target: 02000001E59F0000.local"
                 "_L3840._sub._matterc._udp.local" "1E22A1117A567DD6-0000000000000001._matter._tcp.local"
                 "Time to live: 0" "AAAA Address: fe80::ff:fe01:e59f" "Transaction ID: 0x4242")
  string(FIND "${decoded}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "tshark did not read '${expected}' from ${PCAP} (rerun: ${TSHARK} -r ${PCAP} -V)")
  endif()
endforeach()
string(REGEX MATCHALL "\nFrame [0-9]+:" frames "${decoded}")
list(LENGTH frames count)
message(STATUS "tshark read ${count} mDNS packets without an error")
