#include "ScriptedPopups.h"

#include <algorithm>

namespace kvox::gui {

void ScriptedPopups::queueConfirm(int answer)
{
    m_answers.push_back({Kind::Confirm, answer ? 1 : 0, {}});
}

void ScriptedPopups::queueFile(int result, const QString& path)
{
    m_answers.push_back({Kind::FileSelect, result, path});
}

void ScriptedPopups::messagePopup(const QString& title, const QString& text)
{
    m_prompts.push_back({Kind::Message, title, text, {}, true});
}

int ScriptedPopups::confirmPopup(const QString& title, const QString& text)
{
    const bool fits = !m_answers.empty() && m_answers.front().kind == Kind::Confirm;
    m_prompts.push_back({Kind::Confirm, title, text, {}, fits});
    if (!fits)
        return 0;
    const int result = m_answers.front().result;
    m_answers.pop_front();
    return result;
}

int ScriptedPopups::fileSelectPopup(const FileRequest& request, QString& path)
{
    const bool fits = !m_answers.empty() && m_answers.front().kind == Kind::FileSelect;
    m_prompts.push_back({Kind::FileSelect, request.title, {}, request, fits});
    if (!fits)
        return 0;
    const Answer answer = m_answers.front();
    m_answers.pop_front();
    if (answer.result > 0)
        path = answer.path;
    return answer.result;
}

int ScriptedPopups::unansweredCount() const
{
    return static_cast<int>(
        std::count_if(m_prompts.begin(), m_prompts.end(), [](const Prompt& p) { return !p.answered; }));
}

void ScriptedPopups::clear()
{
    m_answers.clear();
    m_prompts.clear();
}

} // namespace kvox::gui
