// QuorString (see string.h).
#include "quor/core/string.h"

#include <stdlib.h>
#include <string.h>

#include "print/print.h"
#include "quor/core/check.h"

// Consistency checks crash with the failed expression as the message.
#define QUOR_STRING_ASSERT(expression) ((expression) ? (void)0 : quor_crash(#expression))

namespace {
constexpr size_t kInlineCapacity = 7;  // bytes of text kept in the object
}

// The capacity field says which member of the union is live. When it is 0, the text sits in
// inline_text; otherwise heap owns a block of exactly capacity bytes.
struct QuorString {
  size_t size;
  size_t capacity;  // bytes of the heap block, terminator included; 0 while inline
  union {
    char* heap;
    char inline_text[kInlineCapacity + 1];
  };
};

namespace {

// Every access goes through these helpers, so no caller has to test capacity itself.
char* text_of(QuorString* string) { return string->capacity != 0 ? string->heap : string->inline_text; }
const char* text_of(const QuorString* string) { return string->capacity != 0 ? string->heap : string->inline_text; }

// Bytes of text the current storage holds.
size_t room_of(const QuorString* string) { return string->capacity != 0 ? string->capacity - 1 : kInlineCapacity; }

// Frees nothing: if a heap block is present, the caller must free it first (release_heap does
// this), or the block leaks.
void make_empty_inline(QuorString* string) {
  string->size = 0;
  string->capacity = 0;
  string->inline_text[0] = '\0';
}

void release_heap(QuorString* string) {
  if (string->capacity != 0) free(string->heap);
  make_empty_inline(string);
}

// Takes over `block`, which the caller has already filled and terminated. Only the old heap block
// is freed, because inline storage needs no freeing.
void use_block(QuorString* string, char* block, size_t block_size, size_t size) {
  if (string->capacity != 0) free(string->heap);
  string->heap = block;
  string->capacity = block_size;
  string->size = size;
}

// The range covers the whole current storage plus the terminator byte. For an inline string it is
// the 8 bytes from inline_text on, whatever the size.
bool points_into(const QuorString* string, const char* data) {
  uintptr_t begin = reinterpret_cast<uintptr_t>(text_of(string));
  uintptr_t at = reinterpret_cast<uintptr_t>(data);
  return at >= begin && at < begin + room_of(string) + 1;
}

// Replaces `removed` bytes at `position` by `inserted` bytes of `data`: every
// insertion and removal goes through here.
void splice(QuorString* string, size_t position, size_t removed, const char* data, size_t inserted) {
  // The copy lies outside the string, so the recursive call takes the normal path and recurses no
  // further.
  if (inserted != 0 && points_into(string, data)) {
    // A piece of the string itself (cat of itself, set_n from itself): copy
    // it aside first, as moving the text would change it.
    char* copy = static_cast<char*>(malloc(inserted));
    memcpy(copy, data, inserted);
    splice(string, position, removed, copy, inserted);
    free(copy);
    return;
  }
  // Callers keep position + removed within the size; set_n and replace_at clamp their counts for
  // this.
  size_t tail = string->size - position - removed;
  size_t new_size = string->size - removed + inserted;
  char* text = text_of(string);
  // Fits in place: in inline "abcdef", replacing 2 bytes at 1 by "XYZ" gives tail 3 and new size 7
  // ≤ 7. The memmove shifts "def" and the terminator from offset 3 to 4, giving "aXYZdef".
  if (new_size <= room_of(string)) {
    memmove(text + position + inserted, text + position + removed, tail + 1);  // with the terminator
    if (inserted != 0) memcpy(text + position, data, inserted);
    string->size = new_size;
    return;
  }
  // Grow by doubling so that appending byte by byte stays linear.
  size_t block_size = 2 * (room_of(string) + 1);
  // With inline room 7 the new block is 16 bytes; a heap block of 16 grows to 32. A single large
  // insertion jumps straight to new_size + 1.
  if (block_size < new_size + 1) block_size = new_size + 1;
  char* block = static_cast<char*>(malloc(block_size));
  // The block is built from the old text before use_block frees that text. Since `data` was
  // checked to lie outside the string, it survives the free.
  memcpy(block, text, position);
  memcpy(block + position, data, inserted);
  memcpy(block + position + inserted, text + position + removed, tail);
  block[new_size] = '\0';
  use_block(string, block, block_size, new_size);
}

// When one text is a prefix of the other, the shorter sorts first: "ab" against "abc" gives -1.
// memcmp is skipped when there are no common bytes.
int compare_bytes(const char* a, size_t a_size, const char* b, size_t b_size) {
  size_t common = a_size < b_size ? a_size : b_size;
  int order = common != 0 ? memcmp(a, b, common) : 0;
  if (order != 0) return order;
  return a_size < b_size ? -1 : (a_size > b_size ? 1 : 0);
}

// strchr would match the terminator of any set, so a '\0' byte inside the string never counts as a
// member and is never trimmed.
bool in_set(const char* chars, char c) { return c != '\0' && strchr(chars, c) != nullptr; }

}  // namespace

QuorString* quor_string_alloc() {
  auto* string = static_cast<QuorString*>(malloc(sizeof(QuorString)));
  make_empty_inline(string);
  return string;
}

QuorString* quor_string_alloc_set(const QuorString* other) {
  QuorString* string = quor_string_alloc();
  quor_string_set(string, other);
  return string;
}

QuorString* quor_string_alloc_set_str(const char* text) {
  QuorString* string = quor_string_alloc();
  quor_string_set_str(string, text);
  return string;
}

QuorString* quor_string_alloc_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  QuorString* string = quor_string_alloc_vprintf(format, args);
  va_end(args);
  return string;
}

QuorString* quor_string_alloc_vprintf(const char* format, va_list args) {
  QuorString* string = quor_string_alloc();
  quor_string_vprintf(string, format, args);
  return string;
}

void quor_string_free(QuorString* string) {
  QUOR_STRING_ASSERT(string != nullptr);
  if (string->capacity != 0) free(string->heap);
  free(string);
}

void quor_string_reset(QuorString* string) {
  QUOR_STRING_ASSERT(string != nullptr);
  release_heap(string);
}

// The plain struct copy hands the heap pointer to dst. src is then freed without its block, which
// dst now owns. Moving a string onto itself would free the block it keeps, so that is asserted
// against.
void quor_string_move(QuorString* dst, QuorString* src) {
  QUOR_STRING_ASSERT(dst != nullptr);
  QUOR_STRING_ASSERT(src != nullptr);
  QUOR_STRING_ASSERT(dst != src);
  if (dst->capacity != 0) free(dst->heap);
  *dst = *src;  // an inline text comes along in the copy
  free(src);
}

void quor_string_set(QuorString* string, const QuorString* other) {
  QUOR_STRING_ASSERT(other != nullptr);
  quor_string_set_n(string, other, 0, other->size);
}

void quor_string_set_str(QuorString* string, const char* text) {
  QUOR_STRING_ASSERT(string != nullptr);
  QUOR_STRING_ASSERT(text != nullptr);
  splice(string, 0, string->size, text, strlen(text));
}

void quor_string_set_n(QuorString* string, const QuorString* other, size_t offset, size_t length) {
  QUOR_STRING_ASSERT(string != nullptr);
  QUOR_STRING_ASSERT(other != nullptr);
  QUOR_STRING_ASSERT(offset <= other->size);
  size_t available = other->size - offset;
  // Reading more than is left is clamped: offset 2 with length 10 on a 5-byte string copies 3
  // bytes. A piece of the string itself is copied aside by splice.
  splice(string, 0, string->size, text_of(other) + offset, length < available ? length : available);
}

const char* quor_string_get_cstr(const QuorString* string) {
  QUOR_STRING_ASSERT(string != nullptr);
  const char* text = text_of(string);
  // Checks the invariant that every operation keeps the text terminated at `size`.
  QUOR_STRING_ASSERT(text[string->size] == '\0');
  return text;
}

char quor_string_get_char(const QuorString* string, size_t index) {
  QUOR_STRING_ASSERT(string != nullptr);
  QUOR_STRING_ASSERT(index < string->size);
  return text_of(string)[index];
}

size_t quor_string_size(const QuorString* string) {
  QUOR_STRING_ASSERT(string != nullptr);
  return string->size;
}

bool quor_string_empty(const QuorString* string) { return quor_string_size(string) == 0; }

int quor_string_cmp(const QuorString* a, const QuorString* b) {
  QUOR_STRING_ASSERT(a != nullptr);
  QUOR_STRING_ASSERT(b != nullptr);
  return compare_bytes(text_of(a), a->size, text_of(b), b->size);
}

int quor_string_cmp_str(const QuorString* a, const char* text) {
  QUOR_STRING_ASSERT(a != nullptr);
  QUOR_STRING_ASSERT(text != nullptr);
  return compare_bytes(text_of(a), a->size, text, strlen(text));
}

bool quor_string_equal(const QuorString* a, const QuorString* b) {
  QUOR_STRING_ASSERT(a != nullptr);
  QUOR_STRING_ASSERT(b != nullptr);
  return a->size == b->size && memcmp(text_of(a), text_of(b), a->size) == 0;
}

bool quor_string_equal_str(const QuorString* a, const char* text) { return quor_string_cmp_str(a, text) == 0; }

bool quor_string_start_with(const QuorString* string, const QuorString* prefix) {
  QUOR_STRING_ASSERT(string != nullptr);
  QUOR_STRING_ASSERT(prefix != nullptr);
  return string->size >= prefix->size && memcmp(text_of(string), text_of(prefix), prefix->size) == 0;
}

bool quor_string_start_with_str(const QuorString* string, const char* prefix) {
  QUOR_STRING_ASSERT(string != nullptr);
  QUOR_STRING_ASSERT(prefix != nullptr);
  size_t size = strlen(prefix);
  return string->size >= size && memcmp(text_of(string), prefix, size) == 0;
}

size_t quor_string_search_char(const QuorString* string, char c, size_t start) {
  QUOR_STRING_ASSERT(string != nullptr);
  QUOR_STRING_ASSERT(start <= string->size);
  const char* text = text_of(string);
  // When start equals the size, memchr searches 0 bytes and finds nothing, so the result is
  // QUOR_STRING_NOT_FOUND.
  const void* found = memchr(text + start, c, string->size - start);
  return found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - text) : QUOR_STRING_NOT_FOUND;
}

size_t quor_string_search_str(const QuorString* string, const char* needle, size_t start) {
  QUOR_STRING_ASSERT(string != nullptr);
  QUOR_STRING_ASSERT(needle != nullptr);
  QUOR_STRING_ASSERT(start <= string->size);
  const char* text = text_of(string);
  size_t needle_size = strlen(needle);
  // Tries every position in turn. An empty needle matches at `start`, even when `start` equals the
  // size.
  for (size_t at = start; at + needle_size <= string->size; at++) {
    if (memcmp(text + at, needle, needle_size) == 0) return at;
  }
  return QUOR_STRING_NOT_FOUND;
}

void quor_string_push_back(QuorString* string, char c) {
  QUOR_STRING_ASSERT(string != nullptr);
  splice(string, string->size, 0, &c, 1);
}

void quor_string_cat(QuorString* string, const QuorString* other) {
  QUOR_STRING_ASSERT(string != nullptr);
  QUOR_STRING_ASSERT(other != nullptr);
  splice(string, string->size, 0, text_of(other), other->size);
}

void quor_string_cat_str(QuorString* string, const char* text) {
  QUOR_STRING_ASSERT(string != nullptr);
  QUOR_STRING_ASSERT(text != nullptr);
  splice(string, string->size, 0, text, strlen(text));
}

int quor_string_printf(QuorString* string, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = quor_string_vprintf(string, format, args);
  va_end(args);
  return length;
}

// Formats into the storage there is; if the text did not fit, formats again
// into a block of exactly its size (the engine leaves `args` unconsumed).
int quor_string_vprintf(QuorString* string, const char* format, va_list args) {
  QUOR_STRING_ASSERT(string != nullptr);
  QUOR_STRING_ASSERT(format != nullptr);
  // Counts the terminator: inline storage is 8 bytes, so a result of up to 7 characters fits on
  // the first pass.
  size_t storage = room_of(string) + 1;
  int length = print_vsnprintf(text_of(string), storage, format, args);
  if (length < 0) {
    // The partial output is dropped, which leaves an empty, terminated string.
    text_of(string)[0] = '\0';
    string->size = 0;
    return length;
  }
  size_t size = static_cast<size_t>(length);
  // A result whose length equals storage needs one more byte: an 8-character result in inline
  // storage goes to a 9-byte block.
  if (size < storage) {
    string->size = size;
    return length;
  }
  // The old block stays until the second pass is done: arguments may point into it.
  char* block = static_cast<char*>(malloc(size + 1));
  print_vsnprintf(block, size + 1, format, args);
  use_block(string, block, size + 1, size);
  return length;
}

int quor_string_cat_printf(QuorString* string, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = quor_string_cat_vprintf(string, format, args);
  va_end(args);
  return length;
}

int quor_string_cat_vprintf(QuorString* string, const char* format, va_list args) {
  QUOR_STRING_ASSERT(string != nullptr);
  // Formatting goes into a separate string because vprintf replaces its target. On a formatting
  // error that string is empty, so nothing is appended and the return value is 0, not negative.
  QuorString* formatted = quor_string_alloc_vprintf(format, args);
  quor_string_cat(string, formatted);
  int length = static_cast<int>(formatted->size);
  quor_string_free(formatted);
  return length;
}

void quor_string_left(QuorString* string, size_t n) {
  QUOR_STRING_ASSERT(string != nullptr);
  // Only the terminator moves. The storage is kept, so a heap string stays on the heap however
  // short it becomes.
  if (n >= string->size) return;
  text_of(string)[n] = '\0';
  string->size = n;
}

void quor_string_right(QuorString* string, size_t index) {
  QUOR_STRING_ASSERT(string != nullptr);
  // Removes bytes and inserts nothing; clamping `index` to the size lets any larger index empty
  // the string. right(2) on "abcdef" leaves "cdef".
  splice(string, 0, index < string->size ? index : string->size, nullptr, 0);
}

// On "abcdef", mid(1, 3) first makes "bcdef" and then "bcd".
void quor_string_mid(QuorString* string, size_t index, size_t n) {
  quor_string_right(string, index);
  quor_string_left(string, n);
}

void quor_string_trim(QuorString* string, const char* chars) {
  QUOR_STRING_ASSERT(string != nullptr);
  QUOR_STRING_ASSERT(chars != nullptr);
  const char* text = text_of(string);
  size_t end = string->size;
  while (end > 0 && in_set(chars, text[end - 1])) end--;
  size_t begin = 0;
  while (begin < end && in_set(chars, text[begin])) begin++;
  // Cutting the tail first means the splice in right moves only the bytes that remain.
  quor_string_left(string, end);
  quor_string_right(string, begin);
}

void quor_string_replace_at(QuorString* string, size_t position, size_t length, const char* text) {
  QUOR_STRING_ASSERT(string != nullptr);
  QUOR_STRING_ASSERT(text != nullptr);
  QUOR_STRING_ASSERT(position <= string->size);
  size_t available = string->size - position;
  // "hello" with replace_at(3, 10, "p!") replaces only the 2 bytes that are left, giving "help!".
  splice(string, position, length < available ? length : available, text, strlen(text));
}

size_t quor_string_hash(const QuorString* string) {
  QUOR_STRING_ASSERT(string != nullptr);
  // 32-bit FNV-1a, so hashes are the same on the chip and on a 64-bit host.
  uint32_t hash = 2166136261u;
  const char* text = text_of(string);
  for (size_t i = 0; i < string->size; i++) {
    hash ^= static_cast<unsigned char>(text[i]);
    hash *= 16777619u;
  }
  // The 32-bit value is widened to size_t unchanged.
  return hash;
}
