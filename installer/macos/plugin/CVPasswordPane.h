#pragma once
// The pane where the parent sets the password (typed twice) and a security
// question with its answer. Continue is enabled once all four fields hold a
// value; leaving forward validates them, one alert per failed attempt, and
// stores them in the section's settings.

#include <optional>
#include <string>

#include "CVInstallerPane.h"

class CVPasswordPane : public CVInstallerPane {
 public:
  using Text = std::optional<std::string>;  // nothing = the field holds no value
  using CVInstallerPane::CVInstallerPane;

  const Text& password() const { return password_; }
  const Text& password2() const { return password2_; }
  const Text& question() const { return question_; }
  const Text& answer() const { return answer_; }
  void setPassword(Text value) { Set(password_, std::move(value)); }
  void setPassword2(Text value) { Set(password2_, std::move(value)); }
  void setQuestion(Text value) { Set(question_, std::move(value)); }
  void setAnswer(Text value) { Set(answer_, std::move(value)); }

  std::string title() override;
  void didEnterPane(installer::InstallerDirection direction) override;
  bool shouldExitPane(installer::InstallerDirection direction) override;
  // "password", "password2", "question", "answer".
  bool SetValueForKey(const std::string& key, const std::optional<std::string>& value) override;

  bool isPasswordValid() const;
  bool isQuestionLengthValid() const;
  bool isAnswerLengthValid() const;
  void saveSettings();

 private:
  void Set(Text& field, Text value);
  void UpdateNextButton();

  Text password_, password2_, question_, answer_;
};
