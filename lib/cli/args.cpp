/*
 * Parses command-line arguments held in a QuorString one word at a time, where a word ends at the
 * first space. The int and string readers copy the first word out and, only on success, drop it
 * and trim whitespace so the next call sees the next word. On failure args is left as it was. The
 * hex reader checks and decodes the first word but never consumes it.
 */
#include "cli/args.h"

#include "quor/core/check.h"
#include "quor/core/string.h"
#include "toolbox/hex.h"
#include "toolbox/strint.h"

namespace {

constexpr const char* kTrimmed = " \n\r\t";

// Drops the first word (`length` bytes) and trims what remains.
void consume_word(QuorString* args, size_t length) {
  quor_string_right(args, length);
  quor_string_trim(args, kTrimmed);
}

QuorString* first_word_alloc(QuorString* args, size_t length) {
  QuorString* word = quor_string_alloc();
  quor_string_set_n(word, args, 0, length);
  return word;
}

}  // namespace

size_t args_get_first_word_length(QuorString* args) {
  quor_check(args != nullptr);
  // Only ' ' separates words, so tabs or newlines stay inside a word. An empty string, or one that
  // begins with a space, gives length 0, and every reader then fails.
  const size_t space = quor_string_search_char(args, ' ', 0);
  return space == QUOR_STRING_NOT_FOUND ? quor_string_size(args) : space;
}

bool args_read_int_and_trim(QuorString* args, int* value) {
  quor_check(value != nullptr);
  const size_t length = args_get_first_word_length(args);
  if (length == 0) return false;

  // The word alone, so that parsing never reads past its end.
  QuorString* word = first_word_alloc(args, length);
  int32_t parsed = 0;
  const bool ok = strint_to_int32(quor_string_get_cstr(word), nullptr, &parsed, 0) == StrintParseNoError;
  quor_string_free(word);
  if (!ok) return false;

  *value = parsed;
  consume_word(args, length);
  return true;
}

bool args_read_string_and_trim(QuorString* args, QuorString* word) {
  quor_check(word != nullptr);
  const size_t length = args_get_first_word_length(args);
  if (length == 0) return false;
  quor_string_set_n(word, args, 0, length);
  consume_word(args, length);
  return true;
}

bool args_read_hex_bytes(QuorString* args, uint8_t* bytes, size_t bytes_count) {
  const size_t length = args_get_first_word_length(args);
  // The word must be exactly two hex digits per byte, for example 8 characters for 4 bytes. With
  // bytes_count 0, only an empty first word is accepted and bytes is never touched.
  if (length != 2 * bytes_count) return false;
  if (bytes_count == 0) return true;
  quor_check(bytes != nullptr);

  QuorString* word = first_word_alloc(args, length);
  size_t written = 0;
  const bool parsed = hex_string_to_bytes(word, bytes, bytes_count, &written);
  quor_string_free(word);
  // The call succeeds only when parsing succeeded and filled all bytes_count bytes.
  return parsed && written == bytes_count;
}
