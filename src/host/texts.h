// Every user-visible text: code-page-932 bytes as the module uses them, with their reading.
#pragma once

#include <cstddef>

struct ui_text {
    const char* cp932;
    const char* utf8;
};

extern const ui_text TEXT_OLD_HOST;
extern const ui_text TEXT_CUT_APPLY;
extern const ui_text TEXT_CUT_NEXT;
extern const ui_text TEXT_CUT_PREV;
extern const ui_text TEXT_TAG_NEXT;
extern const ui_text TEXT_TAG_PREV;
extern const ui_text TEXT_CUT_TOGGLE;
extern const ui_text TEXT_OPT_KEEP_MARKFRAME;
extern const ui_text TEXT_OPT_SET_MARK;
extern const ui_text TEXT_CUT_CLEAR;
extern const ui_text TEXT_TAG_CLEAR;
extern const ui_text TEXT_OPT_MAKE_SCL;
extern const ui_text TEXT_MARK_TO_CUT;
extern const ui_text TEXT_MARK_CLEAR;
extern const ui_text TEXT_SEARCH_CAPTION;
extern const ui_text TEXT_CANCEL;
extern const ui_text TEXT_INTER_REVERSED;
extern const ui_text TEXT_INTER_ODD;
extern const ui_text TEXT_INTER_EVEN;
extern const ui_text TEXT_INTER_DOUBLED;
extern const ui_text TEXT_INTER_AUTO;
extern const ui_text TEXT_TOTAL;

extern const ui_text* const ALL_TEXTS[];
extern const size_t ALL_TEXTS_COUNT;
