// Numbers, names and arrays of numbers read out of reader values, with
// references resolved, for the interpreter's object parsers.
#pragma once

#include <vector>

#include "pdf/object.h"

// The value of an integer or real; false for anything else.
bool number_value(const PdfValue& value, double* out);
// The elements of an array value as numbers: false when the value is not an
// array or an element is not a number.
bool number_array(const PdfValue& value, std::vector<double>* out);
// The same for a dictionary entry; false also when the entry is absent.
bool dict_number_array(PdfDict* dict, const char* key, std::vector<double>* out);
bool dict_number(PdfDict* dict, const char* key, double* out);
bool dict_integer(PdfDict* dict, const char* key, int* out);
// The elements of an array entry, reading any element that is not a number
// as 0; false when the entry is not an array.
bool dict_lenient_numbers(PdfDict* dict, const char* key, std::vector<double>* out);
