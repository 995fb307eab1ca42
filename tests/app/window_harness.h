#pragma once

#include "app/main_window.h"
#include "app/unit1.h"
#include "app/window_words.h"
#include "tests/support/test_support.h"

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace x35::app::test {

// The user, as a script: the answers the file dialogs give, in order, and a record of every dialog asked
// and every message shown.
struct Script {
    std::deque<std::optional<std::string>> answers;
    std::vector<FileDialog> asked;
    std::vector<std::string> messages;
    // The answers the yes/no questions get, in order (none left: No), and the questions asked.
    std::deque<bool> yesNo;
    std::vector<std::string> questions;
    // Run inside a message box and a question box, where the real ones would let events through (and
    // time pass).
    std::function<void(const std::string&)> onMessage;
    std::function<void(const std::string&)> onQuestion;
    // The choices the boxes of several buttons get, by index (none left: the last, which changes
    // nothing), and their texts.
    std::deque<size_t> choices;
    std::vector<std::string> chooseTexts;
    // What the user does in a dialog of the window's own (the editor, the history) while it is shown; the
    // dialog is closed afterwards if the script left it open. None: the dialog is recorded as unscripted.
    std::function<void(QDialog&)> onModal;
    std::vector<std::string> modals; // the dialogs' object names, in order
};

class ScriptedDialogs : public Dialogs {
public:
    explicit ScriptedDialogs(std::shared_ptr<Script> script) : m_script(std::move(script)) {}

    std::optional<std::string> execute(const FileDialog& dialog) override {
        m_script->asked.push_back(dialog);
        if (m_script->answers.empty()) {
            m_script->messages.push_back("unscripted dialog " + dialog.name);
            return std::nullopt;
        }
        auto answer = m_script->answers.front();
        m_script->answers.pop_front();
        return answer;
    }

    void message(const std::string& text) override {
        m_script->messages.push_back(text);
        if (m_script->onMessage)
            m_script->onMessage(text);
    }

    bool question(const std::string& text) override {
        m_script->questions.push_back(text);
        if (m_script->onQuestion)
            m_script->onQuestion(text);
        if (m_script->yesNo.empty())
            return false;
        const bool yes = m_script->yesNo.front();
        m_script->yesNo.pop_front();
        return yes;
    }

    size_t choose(const std::string& text, const std::vector<std::string>& choices) override {
        m_script->chooseTexts.push_back(text);
        if (m_script->choices.empty())
            return choices.size() - 1;
        const size_t choice = m_script->choices.front();
        m_script->choices.pop_front();
        return std::min(choice, choices.size() - 1);
    }

    void showModal(QDialog& dialog) override {
        m_script->modals.push_back(dialog.objectName().toStdString());
        if (!m_script->onModal) {
            m_script->messages.push_back("unscripted dialog " + dialog.objectName().toStdString());
            return;
        }
        dialog.show();
        // Its own shortcuts work only in the active window, which the window system makes it.
        QApplication::setActiveWindow(&dialog);
        (void)QTest::qWaitForWindowActive(&dialog);
        m_script->onModal(dialog);
        if (dialog.isVisible())
            dialog.hide();
    }

private:
    std::shared_ptr<Script> m_script;
};

inline QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}
inline QString q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Where the window keeps its settings from now on: never the settings of the user running the tests.
inline void useSettingsIn(const std::string& folder) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder));
}

// One window on its own scripted user, with a folder for its files. Its settings live in settingsFolder,
// or in a folder of its own when none is given, so that no earlier window or run decides what it does.
// The form sits in the program's main window, under its menu bar, as the program shows it.
struct Window {
    x35::test::TempDir dir;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::unique_ptr<MainWindow> shell; // goes after the form, which it holds
    std::unique_ptr<TForm1> form;

    explicit Window(const std::string& settingsFolder = {}) {
        useSettingsIn(settingsFolder.empty() ? dir.file("settings") : settingsFolder);
        form = std::make_unique<TForm1>(std::make_unique<ScriptedDialogs>(script));
        shell = std::make_unique<MainWindow>(form.get());
        shell->show();
        (void)QTest::qWaitForWindowExposed(shell.get());
    }

    void answer(const std::string& path) { script->answers.emplace_back(path); }
    void cancel() { script->answers.emplace_back(std::nullopt); }
    void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

    // "Open Flash" answered with path.
    void openFlash(const std::string& path) {
        answer(path);
        click(form->Button7);
    }
    std::string openDemo(const std::string& name = "flash.bin", PhoneModel model = PhoneModel::C3I,
                         uint8_t version = 0x24) {
        const std::string path = x35::test::makeDemoFlash(dir, name, model, version);
        openFlash(path);
        return path;
    }
    // "ExToSkin" of the open flash, the first DATA byte of section made unreadable ("G0"), then "Read
    // Skin" of the result: the window holds a skin whose insertion stops at that section.
    std::string readDamagedSkin(const std::string& section) {
        const std::string skin = dir.file("damaged.skn");
        answer(skin);
        click(form->Button8);
        std::string text = x35::test::readText(skin);
        const size_t at = text.find("DATA=", text.find("[" + section + "]"));
        if (at == std::string::npos)
            throw std::runtime_error("no DATA of section " + section + " in " + skin);
        text.replace(at + 5, 2, "G0");
        x35::test::writeText(skin, text);
        answer(skin);
        click(form->Button10);
        return skin;
    }
    // A click on the list item of entry k, as the user makes it.
    void clickItem(int k) {
        QListWidgetItem* item = form->ListBox1->item(k);
        form->ListBox1->scrollToItem(item);
        QTest::mouseClick(form->ListBox1->viewport(), Qt::LeftButton, {},
                          form->ListBox1->visualItemRect(item).center());
    }
    std::vector<std::string> takeMessages() { return std::exchange(script->messages, {}); }
    // A test that changes the open dump behind the window's back (a stale CRC, a spoilt picture) changes
    // it as another program would: the next command only says so, writes nothing and reads the dump
    // again. Clicks b for that and tells whether it went so; the test's own click comes next.
    [[nodiscard]] bool seesOutsideChange(QAbstractButton* b) {
        const std::string path = form->session().dump->path();
        const std::vector<uint8_t> before = x35::test::readFile(path);
        click(b);
        const std::vector<std::string> said = takeMessages();
        return said.size() == 1 && x35::test::contains(said[0], "since it was read here") &&
               x35::test::contains(said[0], "Nothing was written.") && x35::test::readFile(path) == before;
    }
};

} // namespace x35::app::test
