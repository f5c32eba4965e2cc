/*
 * Collects four optional texts, enables Continue by their presence and checks their content only
 * on the way forward. The setters and the key-based input both pass through Set, which stores a
 * value and refreshes the button. A forward exit runs the checks in a fixed order, stops at the
 * first failure with one alert, and stores the values once all have passed.
 */
#include "CVPasswordPane.h"

#include "CVPasswordDigest.h"

namespace {

// More than three characters, counted as the Installer's text fields count
// them (UTF-16 units); nothing typed is never valid.
bool LongerThanThree(const std::optional<std::string>& text) { return text && CVUTF16Length(*text) > 3; }

}  // namespace

std::string CVPasswordPane::title() { return section()->bundle().LocalizedString("PasswordPaneTitle"); }

void CVPasswordPane::Set(Text& field, Text value) {
  field = std::move(value);
  UpdateNextButton();
}

bool CVPasswordPane::SetValueForKey(const std::string& key, const std::optional<std::string>& value) {
  if (key == "password") setPassword(value);
  else if (key == "password2") setPassword2(value);
  else if (key == "question") setQuestion(value);
  else if (key == "answer") setAnswer(value);
  else return false;
  return true;
}

void CVPasswordPane::UpdateNextButton() {
  // Presence counts, not content: an empty string is a value, so Continue can be enabled for texts
  // that shouldExitPane then rejects.
  setNextEnabled(password_ && password2_ && question_ && answer_);
}

void CVPasswordPane::didEnterPane(installer::InstallerDirection) { UpdateNextButton(); }

bool CVPasswordPane::isPasswordValid() const { return LongerThanThree(password_); }
bool CVPasswordPane::isQuestionLengthValid() const { return LongerThanThree(question_); }
bool CVPasswordPane::isAnswerLengthValid() const { return LongerThanThree(answer_); }

bool CVPasswordPane::shouldExitPane(installer::InstallerDirection direction) {
  if (direction != installer::kDirectionForward) return true;
  if (!isPasswordValid()) {
    ShowCriticalAlert("ALERT_INVALID_PASSWORD", "ALERT_INVALID_PASSWORD_MSG");
    return false;
  }
  // isPasswordValid has already shown that password_ holds a value, so only password2_ is tested
  // before both are dereferenced.
  if (!password2_ || *password_ != *password2_) {
    ShowCriticalAlert("ALERT_INVALID_PASSWORD_CONFIRMATION", "ALERT_INVALID_PASSWORD_CONFIRMATION_MSG");
    return false;
  }
  if (!isQuestionLengthValid()) {
    ShowCriticalAlert("ALERT_INVALID_QUESTION_CONFIRMATION", "ALERT_INVALID_QUESTION_CONFIRMATION_MSG");
    return false;
  }
  if (!isAnswerLengthValid()) {
    ShowCriticalAlert("ALERT_INVALID_ANSWER_CONFIRMATION", "ALERT_INVALID_ANSWER_CONFIRMATION_MSG");
    return false;
  }
  saveSettings();
  return true;
}

// Dereferences password_, question_ and answer_ untested, so all three must hold values;
// shouldExitPane calls this only after its checks.
void CVPasswordPane::saveSettings() {
  CVSettings& settings = sharedSettings();
  settings["admdpc"] = CVValidUTF8(*password_);
  if (auto digest = CVPasswordDigest(*password_)) settings["admdp"] = *digest;
  settings["ask"] = CVValidUTF8(*question_);
  settings["ansc"] = CVValidUTF8(*answer_);
  if (auto digest = CVPasswordDigest(*answer_)) settings["ans"] = *digest;
}
