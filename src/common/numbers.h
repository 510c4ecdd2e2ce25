// Reading numbers out of texts, rounding them into 16 and 32 bits, and writing them back.
#pragma once

#include <cstdint>

#include "common/text.h"

namespace quorvel {

// The decimal number at the start of the text, leading blanks skipped; 0 when there is none.
// Accepts a sign, digits, a fraction and an exponent ("12", " -3.5", "1e3x").
double leadingNumber(TextView text);

// As leadingNumber, but blanks, tabs and line feeds anywhere in the text are skipped
// (" 1 2" reads 12), as the range parser's single items are read.
double leadingNumberIgnoringWhitespace(TextView text);

// The whole text as a number, blanks at its ends allowed; anything else, the empty text
// included, is failure 13 (type mismatch).
double strictNumber(TextView text);

// Rounded to the nearest integer, halves to even; outside the type's range is failure 6.
int16_t roundToInt16(double value);
int32_t roundToInt32(double value);

// "42", "-3": decimal without blanks.
Text trimmedNumber(int64_t value);
// " 42", "-3": one leading blank when not negative.
Text signedNumber(int64_t value);

}  // namespace quorvel
