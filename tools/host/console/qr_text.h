// A QR code drawn with text: the onboarding payload a person scans off the
// terminal. Two modules per character cell, one above the other, with the
// Unicode half blocks; light modules are drawn (the terminal's background
// is taken as dark), with the 4-module quiet zone a scanner needs around
// the symbol.
#pragma once

#include <string>
#include <vector>

// The lines of the drawing, each (size + 8) cells wide; empty when the text
// cannot be encoded (too long for a QR code).
std::vector<std::string> qr_text_lines(const std::string& text);

// The symbol's modules (true: dark), row by row, without the quiet zone;
// empty when the text cannot be encoded. For tests.
std::vector<std::vector<bool>> qr_modules(const std::string& text);
