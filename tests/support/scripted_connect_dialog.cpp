#include "support/scripted_connect_dialog.h"

#include "support/wait.h"

namespace vt::test {

ScriptedConnectDialog::ScriptedConnectDialog(ManualSteadyClock& clock) : clock_(clock) {
    clock_.onAdvance([this] { expire(); });
}

void ScriptedConnectDialog::script(std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    script_.insert(script_.end(), replies.begin(), replies.end());
}

void ScriptedConnectDialog::show(const std::string& name, ConnectDialogAnswer answer) {
    Reply reply = Reply::open;
    {
        std::lock_guard lock(mutex_);
        shown_.push_back(name);
        if (!script_.empty()) {
            reply = script_.front();
            script_.pop_front();
        }
        if (reply == Reply::timeout) open_.push_back({answer, clock_.now() + kTimeout});
        if (reply == Reply::open) open_.push_back({answer, std::nullopt});
    }
    if (reply == Reply::yes) answer(true);
    if (reply == Reply::no) answer(false);
}

void ScriptedConnectDialog::expire() {
    std::vector<ConnectDialogAnswer> due;
    {
        std::lock_guard lock(mutex_);
        const auto now = clock_.now();
        for (auto it = open_.begin(); it != open_.end();) {
            if (it->deadline && *it->deadline <= now) {
                due.push_back(it->answer);
                it = open_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& answer : due) answer(false);
}

bool ScriptedConnectDialog::answerOpen(bool allowed) {
    std::optional<ConnectDialogAnswer> answer;
    {
        std::lock_guard lock(mutex_);
        if (open_.empty()) return false;
        answer = open_.front().answer;
        open_.pop_front();
    }
    (*answer)(allowed);
    return true;
}

std::vector<std::string> ScriptedConnectDialog::shownNames() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

std::size_t ScriptedConnectDialog::shownCount() const {
    std::lock_guard lock(mutex_);
    return shown_.size();
}

std::size_t ScriptedConnectDialog::openCount() const {
    std::lock_guard lock(mutex_);
    return open_.size();
}

bool ScriptedConnectDialog::waitForShownCount(std::size_t count) const {
    return waitUntil([&] { return shownCount() >= count; });
}

}  // namespace vt::test
