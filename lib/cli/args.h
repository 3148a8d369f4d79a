// Reading a command's argument text from its front. A word ends at the
// first space; what follows a consumed word is trimmed of spaces, LF, CR and
// tabs at both ends. A refused word leaves the text as it was.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct QuorString;

// The index of the first space, or the whole length when there is none.
size_t args_get_first_word_length(QuorString* args);

// The first word as a signed 32-bit integer, its base from its prefix (0x,
// 0b, a leading 0 for octal, else decimal; strint_to_int32). Digits stop at
// the first character outside the base, so "12abc" reads 12 and the whole
// word is consumed. Refused: an empty first word, a word without a digit, a
// misplaced sign, a value outside int32.
bool args_read_int_and_trim(QuorString* args, int* value);

// The first word copied into `word`; refused when it is empty.
bool args_read_string_and_trim(QuorString* args, QuorString* word);

// The first word as exactly `bytes_count` bytes of hexadecimal, two digits a
// byte: its length must be 2 * bytes_count and every pair valid. A count of
// 0 takes an empty first word. The word stays in `args`.
bool args_read_hex_bytes(QuorString* args, uint8_t* bytes, size_t bytes_count);
