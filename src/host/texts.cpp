#include "texts.h"

const ui_text TEXT_OLD_HOST = {"0.99i5\x88\xC8\x8D~\x82\xC5\x82\xCB", "0.99i5以降でね"};
const ui_text TEXT_CUT_APPLY = {
    "\x83J\x83""b\x83g\x83|\x83""C\x83\x93\x83g\x82\xC9\x8F]\x82\xC1\x82\xC4\x83t\x83\x8C\x81[\x83\x80\x82\xF0\x8D\xED\x8F\x9C",
    "カットポイントに従ってフレームを削除"};
const ui_text TEXT_CUT_NEXT = {"\x8E\x9F\x82\xCC\x83J\x83""b\x83g\x83|\x83""C\x83\x93\x83g\x82\xD6",
                               "次のカットポイントへ"};
const ui_text TEXT_CUT_PREV = {"\x91O\x82\xCC\x83J\x83""b\x83g\x83|\x83""C\x83\x93\x83g\x82\xD6",
                               "前のカットポイントへ"};
const ui_text TEXT_TAG_NEXT = {"\x8E\x9F\x82\xCC\x83^\x83O\x83|\x83""C\x83\x93\x83g\x82\xD6",
                               "次のタグポイントへ"};
const ui_text TEXT_TAG_PREV = {"\x91O\x82\xCC\x83^\x83O\x83|\x83""C\x83\x93\x83g\x82\xD6",
                               "前のタグポイントへ"};
const ui_text TEXT_CUT_TOGGLE = {
    "\x8C\xBB\x8D\xDD\x82\xCC\x83t\x83\x8C\x81[\x83\x80\x82\xF0\x83J\x83""b\x83g\x83|\x83""C\x83\x93\x83g\x82\xC9\x82\xB7\x82\xE9",
    "現在のフレームをカットポイントにする"};
const ui_text TEXT_OPT_KEEP_MARKFRAME = {
    "\x83J\x83""b\x83g\x82\xB7\x82\xE9\x82\xC6\x82\xABOUT\x93_\x82\xCC\x83J\x83""b\x83g\x83|\x83""C\x83\x93\x83g\x83t\x83\x8C\x81[\x83\x80\x82\xF0\x8E""c\x82\xB7",
    "カットするときOUT点のカットポイントフレームを残す"};
const ui_text TEXT_OPT_SET_MARK = {
    "\x83J\x83""b\x83g\x83|\x83""C\x83\x93\x83g\x82\xCC\x83t\x83\x8C\x81[\x83\x80\x82\xF0\x83}\x81[\x83N\x82\xB7\x82\xE9",
    "カットポイントのフレームをマークする"};
const ui_text TEXT_CUT_CLEAR = {
    "\x82\xB7\x82\xD7\x82\xC4\x82\xCC\x83J\x83""b\x83g\x83|\x83""C\x83\x93\x83g\x82\xF0\x8D\xED\x8F\x9C",
    "すべてのカットポイントを削除"};
const ui_text TEXT_TAG_CLEAR = {
    "\x82\xB7\x82\xD7\x82\xC4\x82\xCC\x83^\x83O\x83|\x83""C\x83\x93\x83g\x82\xF0\x8D\xED\x8F\x9C",
    "すべてのタグポイントを削除"};
const ui_text TEXT_OPT_MAKE_SCL = {
    "\x83V\x81[\x83\x93\x83`\x83""F\x83\x93\x83W\x83\x8A\x83X\x83g\x82\xAA\x82\xC8\x82\xAF\x82\xEA\x82\xCE\x8D\xEC\x90\xAC\x82\xB7\x82\xE9",
    "シーンチェンジリストがなければ作成する"};
const ui_text TEXT_MARK_TO_CUT = {
    "\x83}\x81[\x83N\x83t\x83\x8C\x81[\x83\x80\x82\xF0\x83J\x83""b\x83g\x83|\x83""C\x83\x93\x83g\x82\xD6\x93\xC7\x82\xDD\x8D\x9E\x82\xDE",
    "マークフレームをカットポイントへ読み込む"};
const ui_text TEXT_MARK_CLEAR = {"\x82\xB7\x82\xD7\x82\xC4\x82\xCC\x83}\x81[\x83N\x82\xF0\x8D\xED\x8F\x9C",
                                 "すべてのマークを削除"};
const ui_text TEXT_SEARCH_CAPTION = {
    "Pellora\x81@\x83V\x81[\x83\x93\x83`\x83""F\x83\x93\x83W\x8C\x9F\x8D\xF5",
    "Pellora　シーンチェンジ検索"};
const ui_text TEXT_CANCEL = {"\x83L\x83\x83\x83\x93\x83Z\x83\x8B", "キャンセル"};
const ui_text TEXT_INTER_REVERSED = {"\x94\xBD\x93]", "反転"};
const ui_text TEXT_INTER_ODD = {"\x8A\xEF\x90\x94", "奇数"};
const ui_text TEXT_INTER_EVEN = {"\x8B\xF4\x90\x94", "偶数"};
const ui_text TEXT_INTER_DOUBLED = {"\x93\xF1\x8F""d\x89\xBB", "二重化"};
const ui_text TEXT_INTER_AUTO = {"\x8E\xA9\x93\xAE", "自動"};
const ui_text TEXT_TOTAL = {"\x91\x8D", "総"};

const ui_text* const ALL_TEXTS[] = {
    &TEXT_OLD_HOST,       &TEXT_CUT_APPLY,    &TEXT_CUT_NEXT,          &TEXT_CUT_PREV,
    &TEXT_TAG_NEXT,       &TEXT_TAG_PREV,     &TEXT_CUT_TOGGLE,        &TEXT_OPT_KEEP_MARKFRAME,
    &TEXT_OPT_SET_MARK,   &TEXT_CUT_CLEAR,    &TEXT_TAG_CLEAR,         &TEXT_OPT_MAKE_SCL,
    &TEXT_MARK_TO_CUT,    &TEXT_MARK_CLEAR,   &TEXT_SEARCH_CAPTION,    &TEXT_CANCEL,
    &TEXT_INTER_REVERSED, &TEXT_INTER_ODD,    &TEXT_INTER_EVEN,        &TEXT_INTER_DOUBLED,
    &TEXT_INTER_AUTO,     &TEXT_TOTAL,
};
const size_t ALL_TEXTS_COUNT = sizeof(ALL_TEXTS) / sizeof(ALL_TEXTS[0]);
