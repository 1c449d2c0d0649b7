#pragma once
// Number text shared by every writer of the program: the shortest text that reads back to the
// same value, from `std::to_chars`.

#include <string>

namespace orvane::core {

/// Shortest round-trip text of a 64-bit float: plain notation with ".0" on integral values,
/// exponent notation for very large or small magnitudes ("1e16", "1.5e-7"). Finite values only.
void append_f64(std::string& out, double v);
/// The same for a 32-bit float, from the float itself.
void append_f32(std::string& out, float v);
/// Plain decimal notation only, never an exponent, ".0" on integral values (RON floats).
void append_f64_plain(std::string& out, double v);
void append_f32_plain(std::string& out, float v);

/// Number text for messages and labels: the shortest round-trip decimal, never an exponent, no
/// decimal point on integral values ("1", "0.5", "-3"); "NaN", "inf", "-inf" when not finite.
void append_number_text(std::string& out, double v);
std::string number_text(double v);
/// Fixed point with exactly `decimals` digits, correctly rounded; "NaN", "inf", "-inf" when not
/// finite.
void append_fixed_text(std::string& out, double v, int decimals);
std::string fixed_text(double v, int decimals);

}  // namespace orvane::core
