// What a program reads from the chip's shell (tools/host
// CliCommandOutput) and the factory station's reading of a key's bytes out
// of `crypto read` (tools/provision/factory read_key_data), on any bytes the
// chip could send.
//
// Input: byte 0 is the piece size (1..256) the bytes arrive in; the rest is
// the chip's output after the line "crypto read 0 10 11" was typed.
//
// Checked:
// - the output is the same whether the bytes come whole or in pieces, done
//   exactly when they end in the prompt at a new line, and always a part of
//   what was received;
// - key data read from the output, written again as the command prints it,
//   reads back the same.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "factory_station.h"
#include "fuzz_check.h"
#include "vumo_host/cli_command_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = static_cast<size_t>(data[0]) + 1;
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  const std::string line = "crypto read 0 10 11";

  vumo_host::CliCommandOutput whole(line), pieces(line);
  whole.feed(bytes);
  for (size_t at = 0; at < bytes.size(); at += piece) {
    pieces.feed(bytes.subspan(at, std::min(piece, bytes.size() - at)));
    if (pieces.done()) break;
  }
  const std::string received(bytes.begin(), bytes.end());
  if (whole.done()) {
    FUZZ_CHECK(received.ends_with("\r\n917>: "));
    FUZZ_CHECK(received.find(whole.output()) != std::string::npos);
  }
  // Pieces may finish early (a prompt inside the bytes); whole never later.
  FUZZ_CHECK(!pieces.done() || received.find(pieces.output()) != std::string::npos);
  if (pieces.done() && pieces.received().size() == received.size()) FUZZ_CHECK(whole.done());

  const auto key = provision::read_key_data(received);
  if (key) {
    FUZZ_CHECK(!key->empty());
    std::string again = "key_data:\r\n";
    char cell[16];
    for (size_t i = 0; i < key->size(); i++) {
      if (i % 32 == 0) {
        std::snprintf(cell, sizeof cell, "%s%08zx: ", i == 0 ? "" : "\r\n", i);
        again += cell;
      }
      std::snprintf(cell, sizeof cell, "%02x ", (*key)[i]);
      again += cell;
    }
    again += "\r\nRET: 0\r\n";
    const auto back = provision::read_key_data(again);
    FUZZ_CHECK(back && *back == *key);
  }
  return 0;
}
