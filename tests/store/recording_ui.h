// A StoreUi that records what the store asked or showed, in order, and gives the answers
// queued in answers (ANSWER_ESC when none is left): the store's tests stand it in for the
// screen.
#pragma once

#include <string>
#include <vector>

#include "store/store.h"

// What the store asked or showed, in order, and the answers to give.
inline std::vector<std::string> calls;
inline std::vector<Answer> answers;

// The next queued answer (ANSWER_ESC when none is left).
inline Answer next_answer() {
    Answer answer = answers.empty() ? ANSWER_ESC : answers.front();
    if (!answers.empty()) {
        answers.erase(answers.begin());
    }
    return answer;
}

inline void record_error(ErrorCode code) {
    calls.push_back("error " + std::to_string(code));
}

inline Answer record_question(const char* name_part, bool with_bak_line) {
    calls.push_back(with_bak_line ? "bak " + std::string(name_part) : "keep source");
    return next_answer();
}

inline void record_changed() {
    calls.push_back("changed");
}

inline Answer record_save_changed() {
    calls.push_back("ask save changed");
    return next_answer();
}

inline Answer record_save_replaced() {
    calls.push_back("ask save replaced");
    return next_answer();
}

inline Answer record_read_only() {
    calls.push_back("ask read only");
    return next_answer();
}

inline void record_progress(StoreProgress what, const char* name) {
    calls.push_back(std::string(what == PROGRESS_LOAD ? "load " : "save ") +
                    (std::string(name).find("data.bin") != std::string::npos ? "data.bin" : name));
}

inline void record_end_progress() {
    calls.push_back("end");
}

inline void record_work_begins() {
    calls.push_back("begins");
}

inline void record_work_ends() {
    calls.push_back("ends");
}

inline const StoreUi RECORDING_UI = {record_error,        record_question,      record_changed,
                                     record_save_changed, record_save_replaced, record_read_only,
                                     record_progress,     record_end_progress,  record_work_begins,
                                     record_work_ends};
