// Every helper mix-in: FileOperator, StringManipulate, CharsetConverter,
// TNetManipulate, TINIFileManipulate.
#pragma once
#include "runtime/helpers/charset_converter.h"
#include "runtime/helpers/file_operator.h"
#include "runtime/helpers/ini_file_manipulate.h"
#include "runtime/helpers/net_manipulate.h"
#include "runtime/helpers/string_manipulate.h"
