// QuorString: the firmware's growable text, always zero-terminated. Short
// texts (up to 7 bytes) live in the object; longer ones in a heap block
// that grows as needed. Objects come from quor_string_alloc* and go back
// with quor_string_free; a string belongs to one thread at a time.
//
// Sizes and positions are byte counts. Searches that find nothing return
// QUOR_STRING_NOT_FOUND (all bits set). A null string or text, or a
// position beyond the size, is an assertion failure that crashes with the
// failed expression as the message.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

struct QuorString;

constexpr size_t QUOR_STRING_NOT_FOUND = SIZE_MAX;

QuorString* quor_string_alloc();
QuorString* quor_string_alloc_set(const QuorString* other);
QuorString* quor_string_alloc_set_str(const char* text);
QuorString* quor_string_alloc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
QuorString* quor_string_alloc_vprintf(const char* format, va_list args);
void quor_string_free(QuorString* string);

// Empties the string and gives its heap block back.
void quor_string_reset(QuorString* string);
// dst takes over src's text; the src object is freed.
void quor_string_move(QuorString* dst, QuorString* src);

void quor_string_set(QuorString* string, const QuorString* other);
void quor_string_set_str(QuorString* string, const char* text);
// `length` bytes of `other` from `offset` (fewer if `other` ends first).
void quor_string_set_n(QuorString* string, const QuorString* other, size_t offset, size_t length);

// Valid until the string next changes.
const char* quor_string_get_cstr(const QuorString* string);
char quor_string_get_char(const QuorString* string, size_t index);
size_t quor_string_size(const QuorString* string);
bool quor_string_empty(const QuorString* string);

// Byte-wise, like strcmp: negative, 0 or positive.
int quor_string_cmp(const QuorString* a, const QuorString* b);
int quor_string_cmp_str(const QuorString* a, const char* text);
bool quor_string_equal(const QuorString* a, const QuorString* b);
bool quor_string_equal_str(const QuorString* a, const char* text);
bool quor_string_start_with(const QuorString* string, const QuorString* prefix);
bool quor_string_start_with_str(const QuorString* string, const char* prefix);

// First position at or after `start` (at most the size), or QUOR_STRING_NOT_FOUND.
size_t quor_string_search_char(const QuorString* string, char c, size_t start);
size_t quor_string_search_str(const QuorString* string, const char* needle, size_t start);

void quor_string_push_back(QuorString* string, char c);
void quor_string_cat(QuorString* string, const QuorString* other);
void quor_string_cat_str(QuorString* string, const char* text);

// Replace the text with the formatted one (lib/print's engine); return its
// length. A formatting error (negative result) leaves the string empty.
int quor_string_printf(QuorString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
int quor_string_vprintf(QuorString* string, const char* format, va_list args);
// Append the formatted text; return its length.
int quor_string_cat_printf(QuorString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
int quor_string_cat_vprintf(QuorString* string, const char* format, va_list args);

// Keep the first n bytes (no change if shorter).
void quor_string_left(QuorString* string, size_t n);
// Drop the first `index` bytes (empty if index is at least the size).
void quor_string_right(QuorString* string, size_t index);
// right(index), then left(n).
void quor_string_mid(QuorString* string, size_t index, size_t n);
// Remove leading and trailing bytes that occur in `chars`.
void quor_string_trim(QuorString* string, const char* chars);
// Replace `length` bytes at `position` (fewer if the string ends first) by `text`.
void quor_string_replace_at(QuorString* string, size_t position, size_t length, const char* text);

// FNV-1a of the bytes.
size_t quor_string_hash(const QuorString* string);
