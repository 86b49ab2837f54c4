// The small text tools of the utility library, one header a topic: ranges and
// their scanners, property files, base64 and hexadecimal coding, escaping.
#pragma once

#include "cwutil_coding.h"
#include "cwutil_escape.h"
#include "cwutil_property.h"
#include "cwutil_sr.h"
