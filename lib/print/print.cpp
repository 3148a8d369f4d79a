// The formatting engine's core: reads the format, takes the arguments, and
// writes integers, characters, text and pointers. Floating conversions are
// in print_float.cpp.
#include "print/print.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "print/print_field.h"

namespace print_internal {

// Writes padding in chunks of at most 16 characters taken from a static run, so any width costs
// only a few put calls; 40 spaces go out as 16, 16 and 8. Any character other than '0' gives
// spaces.
void Output::repeat(char c, size_t times) {
  // Only padding is repeated: spaces, or zeros.
  static constexpr char kSpaces[] = "                ";
  static constexpr char kZeros[] = "0000000000000000";
  const char* run = (c == '0') ? kZeros : kSpaces;
  while (times > 0) {
    size_t n = times < sizeof kSpaces - 1 ? times : sizeof kSpaces - 1;
    put(run, n);
    times -= n;
  }
}

// Lays a field out in a fixed order: spaces before it unless left-justified, then sign and prefix,
// leading zeros, digits, trailing zeros and suffix, then spaces after it when left-justified.
// Zeros come after the sign, so -42 zero-padded to 5 prints "-0042".
void write_field(Output& out, const Field& field, const Conversion& conversion) {
  size_t size = field.size();
  // The padding fills only the width beyond the field's own size. A field already wider gets none
  // and is never cut.
  size_t padding = conversion.width > size ? conversion.width - size : 0;
  bool left = (conversion.flags & PrintFlagLeft) != 0;
  if (!left) out.repeat(' ', padding);
  out.put(field.sign_and_prefix, field.sign_and_prefix_size);
  out.repeat('0', field.zeros);
  out.put(field.digits, field.digits_size);
  out.repeat('0', field.trailing_zeros);
  out.put(field.suffix, field.suffix_size);
  if (left) out.repeat(' ', padding);
}

// A minus always wins. Otherwise '+' beats ' ' when both flags are set, and 0 means no sign
// character.
char sign_for(bool negative, uint8_t flags) {
  if (negative) return '-';
  if (flags & PrintFlagPlus) return '+';
  if (flags & PrintFlagSpace) return ' ';
  return 0;
}

}  // namespace print_internal

namespace {

using print_internal::Conversion;
using print_internal::Field;
using print_internal::Output;

// The firmware builds an integer, its sign, prefix and zero padding in a
// work buffer of this size; zero padding that would not fit is left out and
// the rest of a wider field is padded with spaces.
constexpr size_t kIntegerWorkBufferSize = 32;

// The length modifier, read after the flags, width and precision, chooses which argument type is
// taken.
enum class Length : uint8_t { Default, Char, Short, Long, LongLong, IntMax, Size, PtrDiff };

// The argument list travels by reference through the helpers.
struct Arguments {
  va_list list;
};

// char and short arrive promoted to int, so they are read as int and then narrowed; with an 8-bit
// signed char, %hhd of 200 prints -56.
int64_t take_signed(Arguments& args, Length length) {
  switch (length) {
    case Length::Char:
      return static_cast<signed char>(va_arg(args.list, int));
    case Length::Short:
      return static_cast<short>(va_arg(args.list, int));
    case Length::Long:
      return va_arg(args.list, long);
    case Length::LongLong:
      return va_arg(args.list, long long);
    case Length::IntMax:
      return va_arg(args.list, intmax_t);
    case Length::Size:  // the signed type of size_t's width
    case Length::PtrDiff:
      return va_arg(args.list, ptrdiff_t);
    case Length::Default:
      break;
  }
  // With no modifier, a plain int is read.
  return va_arg(args.list, int);
}

// Works like take_signed for unsigned types: %hhu of 300 is read as unsigned and cut to 44.
uint64_t take_unsigned(Arguments& args, Length length) {
  switch (length) {
    case Length::Char:
      return static_cast<unsigned char>(va_arg(args.list, unsigned));
    case Length::Short:
      return static_cast<unsigned short>(va_arg(args.list, unsigned));
    case Length::Long:
      return va_arg(args.list, unsigned long);
    case Length::LongLong:
      return va_arg(args.list, unsigned long long);
    case Length::IntMax:
      return va_arg(args.list, uintmax_t);
    case Length::Size:
    case Length::PtrDiff:
      return va_arg(args.list, size_t);
    case Length::Default:
      break;
  }
  return va_arg(args.list, unsigned);
}

// Digits of `value` written backwards ending at `end`; returns their start.
// Powers of two by shifting, decimal in 32-bit steps where possible because
// 64-bit division is a library call on a 32-bit core.
char* write_digits(uint64_t value, unsigned base, bool upper, char* end) {
  const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char* p = end;
  if (base != 10) {
    // Bases 16, 8 and 2 take 4, 3 and 1 bits per digit, and base - 1 masks off the lowest digit.
    unsigned shift = (base == 16) ? 4 : (base == 8) ? 3 : 1;
    do {
      *--p = symbols[value & (base - 1)];
      value >>= shift;
    } while (value != 0);
    return p;
  }
  // Above 32 bits, each pass takes off the low nine decimal digits with one 64-bit division. They
  // are written as exactly nine digits, leading zeros included, because higher digits remain:
  // 5000000000 gives "000000000" and then "5".
  while (value > UINT32_MAX) {
    uint32_t low = static_cast<uint32_t>(value % 1000000000u);
    value /= 1000000000u;
    for (int i = 0; i < 9; i++) {
      *--p = static_cast<char>('0' + low % 10);
      low /= 10;
    }
  }
  // The rest fits in 32 bits and uses cheap 32-bit division. The do-while writes a lone 0 for
  // zero.
  uint32_t rest = static_cast<uint32_t>(value);
  do {
    *--p = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  return p;
}

void write_integer(Output& out, uint64_t magnitude, bool negative, unsigned base, bool upper, bool is_signed,
                   const Conversion& conversion) {
  char digits[64];  // 64 binary digits of the widest value
  char* end = digits + sizeof digits;
  // An explicit precision of 0 prints no digit for 0.
  char* start = (conversion.precision == 0 && magnitude == 0) ? end : write_digits(magnitude, base, upper, end);
  size_t digit_count = static_cast<size_t>(end - start);

  // Room for a sign and a two-character prefix such as 0x.
  char lead[3];
  size_t lead_size = 0;
  // Only %d and %i carry a sign; the unsigned conversions ignore '+' and ' '.
  char sign = is_signed ? print_internal::sign_for(negative, conversion.flags) : 0;
  if (sign) lead[lead_size++] = sign;
  bool alternate = (conversion.flags & print_internal::PrintFlagAlternate) != 0;
  // '#' adds 0x, 0X or 0b only to a nonzero value, so zero prints without a prefix.
  if (alternate && magnitude != 0 && (base == 16 || base == 2)) {
    lead[lead_size++] = '0';
    lead[lead_size++] = (base == 2) ? 'b' : (upper ? 'X' : 'x');
  }

  size_t precision = conversion.precision > 0 ? static_cast<size_t>(conversion.precision) : 0;
  // A precision is a minimum digit count: %.5d of 42 gets 3 leading zeros.
  size_t zeros = precision > digit_count ? precision - digit_count : 0;
  // '#' octal: the text starts with a 0.
  if (alternate && base == 8 && zeros == 0 && (digit_count == 0 || *start != '0')) zeros = 1;
  // '0' pads with zeros only when there is no '-' and no explicit precision; otherwise the width
  // is filled with spaces.
  bool zero_padded = (conversion.flags & print_internal::PrintFlagZero) &&
                     !(conversion.flags & print_internal::PrintFlagLeft) && conversion.precision < 0;
  // The zeros take all the width left after sign, prefix and digits: %05d of -42 gives zeros = 5 -
  // 1 - 2 = 2.
  if (zero_padded && conversion.width > lead_size + zeros + digit_count) {
    zeros = conversion.width - lead_size - digit_count;
  }
  // Caps sign, prefix, zeros and digits at the work buffer size by cutting zeros. For example,
  // %040d of 5 asks for 39 zeros, which are cut to 31 so the field is 32 characters, and
  // write_field then pads the other 8 with spaces.
  if (lead_size + zeros + digit_count > kIntegerWorkBufferSize) {
    size_t fixed = lead_size + digit_count;
    zeros = fixed < kIntegerWorkBufferSize ? kIntegerWorkBufferSize - fixed : 0;
  }

  // Integers use no trailing zeros and no suffix.
  Field field{lead, lead_size, zeros, start, digit_count, 0, nullptr, 0};
  print_internal::write_field(out, field, conversion);
}

void write_text(Output& out, const char* text, const Conversion& conversion) {
  // A null string prints as (null), with width and precision applied to that text like any other.
  if (text == nullptr) text = "(null)";
  size_t size = 0;
  // With a precision, never read past that many bytes.
  if (conversion.precision >= 0) {
    while (size < static_cast<size_t>(conversion.precision) && text[size] != '\0') size++;
  } else {
    // Without a precision, the text must be terminated.
    size = strlen(text);
  }
  Field field{nullptr, 0, 0, text, size, 0, nullptr, 0};
  print_internal::write_field(out, field, conversion);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of decimal digits, saturating instead of overflowing.
size_t read_number(const char*& p) {
  size_t value = 0;
  // The value is capped at INT_MAX, so a width such as 99999999999 cannot wrap, and widths and
  // precisions stay representable as int.
  for (; is_digit(*p); p++) {
    if (value < INT_MAX / 10)
      value = value * 10 + static_cast<size_t>(*p - '0');
    else
      value = INT_MAX;
  }
  return value;
}

Length read_length(const char*& p) {
  switch (*p) {
    case 'h':
      // Looks one character past 'h' for a second 'h', and leaves p on the character after the
      // modifier either way.
      if (*++p == 'h') {
        p++;
        return Length::Char;
      }
      return Length::Short;
    case 'l':
      if (*++p == 'l') {
        p++;
        return Length::LongLong;
      }
      return Length::Long;
    case 'j':
      p++;
      return Length::IntMax;
    case 'z':
      p++;
      return Length::Size;
    case 't':
      p++;
      return Length::PtrDiff;
    // Any other character is not a length modifier and is left in place for the specifier.
    default:
      return Length::Default;
  }
}

// Reads flags, width and precision after a '%', taking '*' values from the
// arguments.
Conversion read_conversion(const char*& p, Arguments& args) {
  // Precision -1 means that none was given; the integer, text and zero-padding rules all test for
  // it.
  Conversion conversion{0, 0, -1, 0};
  // Flags may repeat and come in any order; the loop stops at the first character that is not a
  // flag.
  for (;; p++) {
    if (*p == '0')
      conversion.flags |= print_internal::PrintFlagZero;
    else if (*p == '-')
      conversion.flags |= print_internal::PrintFlagLeft;
    else if (*p == '+')
      conversion.flags |= print_internal::PrintFlagPlus;
    else if (*p == ' ')
      conversion.flags |= print_internal::PrintFlagSpace;
    else if (*p == '#')
      conversion.flags |= print_internal::PrintFlagAlternate;
    else
      break;
  }
  if (*p == '*') {
    p++;
    int width = va_arg(args.list, int);
    // A negative '*' width means left-justify with its magnitude. The unsigned negation also
    // handles INT_MIN without overflow.
    if (width < 0) {
      conversion.flags |= print_internal::PrintFlagLeft;
      conversion.width = 0u - static_cast<unsigned>(width);
    } else {
      conversion.width = static_cast<size_t>(width);
    }
  } else {
    conversion.width = read_number(p);
  }
  if (*p == '.') {
    p++;
    if (*p == '*') {
      p++;
      int precision = va_arg(args.list, int);
      conversion.precision = precision < 0 ? -1 : precision;  // a negative one counts as none
    } else {
      // A '.' with no digits reads as precision 0, as in %.d.
      conversion.precision = static_cast<int>(read_number(p));
    }
  }
  return conversion;
}

// Takes one argument for each conversion, except for '%' and unknown characters, which take none.
void write_conversion(Output& out, const Conversion& conversion, Length length, Arguments& args) {
  switch (conversion.specifier) {
    case 'd':
    case 'i': {
      int64_t value = take_signed(args, length);
      // Negates in unsigned arithmetic, so INT64_MIN gives 9223372036854775808 without signed
      // overflow.
      uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
      write_integer(out, magnitude, value < 0, 10, false, true, conversion);
      return;
    }
    case 'u':
      write_integer(out, take_unsigned(args, length), false, 10, false, false, conversion);
      return;
    case 'x':
      write_integer(out, take_unsigned(args, length), false, 16, false, false, conversion);
      return;
    case 'X':
      write_integer(out, take_unsigned(args, length), false, 16, true, false, conversion);
      return;
    case 'o':
      write_integer(out, take_unsigned(args, length), false, 8, false, false, conversion);
      return;
    case 'b':
      write_integer(out, take_unsigned(args, length), false, 2, false, false, conversion);
      return;
    case 'p': {
      // A pointer keeps only the '-' flag and the width, and shows at least 8 upper-case hex
      // digits with no 0x prefix. Precision 8 also keeps '0' padding off.
      uintptr_t address = reinterpret_cast<uintptr_t>(va_arg(args.list, void*));
      Conversion pointer{static_cast<uint8_t>(conversion.flags & print_internal::PrintFlagLeft), conversion.width, 8,
                         'p'};
      write_integer(out, address, false, 16, true, false, pointer);
      return;
    }
    case 'c': {
      // The char arrives promoted to int and is printed from a local copy, with the width applied.
      char c = static_cast<char>(va_arg(args.list, int));
      Field field{nullptr, 0, 0, &c, 1, 0, nullptr, 0};
      print_internal::write_field(out, field, conversion);
      return;
    }
    case 's':
      write_text(out, va_arg(args.list, const char*), conversion);
      return;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
      print_internal::write_double(out, va_arg(args.list, double), conversion);
      return;
    default:  // "%%", and any character without a meaning, as it is
      // Any flags, width and precision read before such a character are ignored.
      out.put(&conversion.specifier, 1);
      return;
  }
}

// Buffer output: keeps what fits in `room` characters, drops the rest.
struct BufferSink {
  char* buffer;
  size_t room;
  size_t stored;
};

// Copies only what still fits below room and drops the rest, so stored never exceeds room.
void store_in_buffer(const char* data, size_t size, void* context) {
  auto* sink = static_cast<BufferSink*>(context);
  size_t free_space = sink->room - sink->stored;
  size_t n = size < free_space ? size : free_space;
  if (n == 0) return;
  memcpy(sink->buffer + sink->stored, data, n);
  sink->stored += n;
}

struct CharSink {
  void (*put)(char c);
};

// Hands each character to the callback one at a time, in order.
void emit_each_char(const char* data, size_t size, void* context) {
  auto* sink = static_cast<CharSink*>(context);
  for (size_t i = 0; i < size; i++) sink->put(data[i]);
}

}  // namespace

// Copies the caller's list, so the helpers advance a private one that is ended here. Each run of
// text between conversions goes out in one put.
int print_format(PrintWriteCallback write, void* context, const char* format, va_list args) {
  Output out{write, context, 0};
  Arguments arguments;
  va_copy(arguments.list, args);
  const char* p = format;
  while (*p != '\0') {
    const char* text = p;
    while (*p != '\0' && *p != '%') p++;
    out.put(text, static_cast<size_t>(p - text));
    // A format that ends in plain text stops here, after writing that text.
    if (*p == '\0') break;
    p++;  // the '%'
    Conversion conversion = read_conversion(p, arguments);
    Length length = read_length(p);
    if (*p == '\0') break;  // a '%' at the very end writes nothing
    conversion.specifier = *p++;
    write_conversion(out, conversion, length, arguments);
  }
  va_end(arguments.list);
  // The result is the Output's own count, kept apart from what a sink stored. A count past INT_MAX
  // returns -1.
  return out.count > INT_MAX ? -1 : static_cast<int>(out.count);
}

int print_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  bool storing = buffer != nullptr && size > 0;
  // One character is held back for the terminator. With a null buffer or size 0 nothing is stored,
  // and the length is still returned.
  BufferSink sink{buffer, storing ? size - 1 : 0, 0};
  int length = print_format(store_in_buffer, &sink, format, args);
  // The terminator goes just after what was kept: with size 4, "hello" stores "hel" and then the
  // terminator.
  if (storing) buffer[sink.stored] = '\0';
  return length;
}

int print_snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = print_vsnprintf(buffer, size, format, args);
  va_end(args);
  return length;
}

int print_vputchar(void (*put)(char c), const char* format, va_list args) {
  CharSink sink{put};
  // Characters go straight to put; nothing is buffered here.
  return print_format(emit_each_char, &sink, format, args);
}
