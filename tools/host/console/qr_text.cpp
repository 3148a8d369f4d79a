// QR codes through libqrencode (byte mode, error correction M, the smallest
// version that holds the text).
#include "qr_text.h"

#include <qrencode.h>

namespace {
constexpr int kQuietZone = 4;
}  // namespace

std::vector<std::vector<bool>> qr_modules(const std::string& text) {
  // Version 0 lets libqrencode pick the smallest version that fits; the 8bit call encodes in byte
  // mode.
  QRcode* code = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
  if (code == nullptr) return {};
  const int width = code->width;
  std::vector<std::vector<bool>> modules(static_cast<size_t>(width), std::vector<bool>(static_cast<size_t>(width)));
  for (int y = 0; y < width; y++) {
    // Only bit 0 of each libqrencode byte is the module's colour; the other bits are ignored.
    for (int x = 0; x < width; x++) modules[y][x] = (code->data[y * width + x] & 1) != 0;
  }
  // Freed only after the modules have been copied out.
  QRcode_free(code);
  return modules;
}

std::vector<std::string> qr_text_lines(const std::string& text) {
  const std::vector<std::vector<bool>> modules = qr_modules(text);
  if (modules.empty()) return {};
  const int size = static_cast<int>(modules.size());
  // Example: a 21-module symbol gives full = 29, which is 15 lines, and the last line has only a
  // top row.
  const int full = size + 2 * kQuietZone;
  // Light outside the symbol: the quiet zone.
  auto light = [&](int y, int x) {
    const int sy = y - kQuietZone, sx = x - kQuietZone;
    if (sy < 0 || sx < 0 || sy >= size || sx >= size) return true;
    return !modules[sy][sx];
  };
  std::vector<std::string> lines;
  for (int y = 0; y < full; y += 2) {
    std::string line;
    for (int x = 0; x < full; x++) {
      // Past the last row the bottom half counts as dark, so an odd height ends in upper half
      // blocks.
      const bool top = light(y, x), bottom = y + 1 < full ? light(y + 1, x) : false;
      line += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
    }
    lines.push_back(line);
  }
  return lines;
}
