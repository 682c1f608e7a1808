#pragma once
// Floats as text: the shortest decimal that reads back as the same value of
// the number's own width (a 32-bit 0.8 stays 0.8), laid out for JSON files or
// for messages.
#include <string>

namespace vantrel::base {

// JSON form: plain notation with a point and a zero on whole values (100.0,
// 0.004) while the decimal exponent e of the first significant digit lies in
// -6 … 12 (32-bit) or -5 … 15 (64-bit); otherwise the digits with a point
// after the first one (none when there is one digit), e, a sign and the
// exponent (1e+16, 2.5e-7). NaN and the infinities are "null".
std::string f32_json_text(float value);
std::string f64_json_text(double value);
void append_f32_json_text(std::string& out, float value);
void append_f64_json_text(std::string& out, double value);

// Message form: plain notation at any size, no point on whole values (500,
// 19.5, -0), "NaN", "inf" and "-inf".
std::string f32_display_text(float value);
std::string f64_display_text(double value);

}  // namespace vantrel::base
