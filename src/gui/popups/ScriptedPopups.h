#pragma once
// ScriptedPopups: Popups for tests. Answers come from a queue in order; every prompt is
// recorded. A message popup needs no answer. A prompt with no fitting answer at the head of
// the queue (queue empty, or an answer of the other kind) gets the safe answer — confirm 0
// (no), file 0 (nothing chosen) — and counts as unanswered, so a test can tell that its
// script and the program went different ways.

#include "gui/popups/Popups.h"

#include <deque>
#include <vector>

namespace kvox::gui {

class ScriptedPopups : public Popups {
public:
    enum class Kind { Message, Confirm, FileSelect };

    struct Prompt {
        Kind kind;
        QString title;
        QString text;        ///< message/question text; empty for file prompts
        FileRequest request; ///< file prompts only
        bool answered;       ///< false when the queue had no fitting answer
    };

    /// Queues the answer to the next confirm popup: 1 yes, 0 no.
    void queueConfirm(int answer);
    /// Queues the answer to the next file popup: result (0, 1, 2 or negative) and path.
    void queueFile(int result, const QString& path = {});

    void messagePopup(const QString& title, const QString& text) override;
    int confirmPopup(const QString& title, const QString& text) override;
    int fileSelectPopup(const FileRequest& request, QString& path) override;

    const std::vector<Prompt>& prompts() const { return m_prompts; }
    /// Answers still waiting in the queue.
    int pendingAnswers() const { return static_cast<int>(m_answers.size()); }
    /// Prompts that found no fitting answer.
    int unansweredCount() const;
    void clear();

private:
    struct Answer {
        Kind kind;
        int result;
        QString path;
    };
    std::deque<Answer> m_answers;
    std::vector<Prompt> m_prompts;
};

} // namespace kvox::gui
