// Page drawing: every public call of the drawing layer. The calls take the
// writer context first and draw into the content stream of the open page.
#pragma once

#include "drawing/annotations.h"
#include "drawing/color.h"
#include "drawing/font_codes.h"
#include "drawing/font_table.h"
#include "drawing/graphics_state.h"
#include "drawing/parameters.h"
#include "drawing/text_output.h"
#include "writer/resource_file.h"
