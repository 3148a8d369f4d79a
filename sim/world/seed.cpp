/*
 * Holds one seed per run and a small deterministic generator; random_for derives a separate stream
 * for each purpose string from that seed, so the same seed and purpose always repeat. set_seed
 * must come before random_for, because the stream is fixed when it is made.
 */
#include "world/seed.h"

#include <charconv>

namespace world {
namespace {

uint64_t g_seed = 0;

uint64_t mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

// Advances the state by a constant and scrambles it with mix.
uint64_t Random::next() { return mix(state_ += 0x9E3779B97F4A7C15ull); }

uint64_t Random::below(uint64_t n) { return n == 0 ? 0 : next() % n; }

// The range is inclusive: 3..5 gives 3 + below(3).
uint64_t Random::between(uint64_t lo, uint64_t hi) { return hi <= lo ? lo : lo + below(hi - lo + 1); }

bool Random::chance(uint64_t num, uint64_t den) { return below(den) < num; }

void set_seed(uint64_t seed) { g_seed = seed; }

uint64_t seed() { return g_seed; }

Random random_for(std::string_view purpose) {
  // FNV-1a of the purpose, mixed with the run's seed.
  uint64_t h = 0xcbf29ce484222325ull;
  for (char c : purpose) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
  return Random(mix(g_seed ^ mix(h)));
}

bool parse_seed(std::string_view text, uint64_t& seed) {
  int base = 10;
  // A bare "0x" is not stripped; it fails because from_chars stops at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed, base);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace world
