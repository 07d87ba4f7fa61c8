#pragma once
// The start-up splash: a small window with the construction's progress that
// the application object then keeps as its loading window.
#include <QWidget>

class QLabel;

namespace moravel::gui {

inline constexpr int LOADING_POPUP_WIDTH = 440;
inline constexpr int LOADING_POPUP_HEIGHT = 152;
inline constexpr int LOADING_PROGRESS_WIDTH = 395;
inline constexpr int LOADING_PROGRESS_HEIGHT = 16;

// The splash's text in the stored start-up language, from the built-in texts
// only: the language's text, else English, else the fallback.
QString startup_loading_text(const std::string& language, const char* key, const char* fallback);
// The message shown at a percentage (limited to 0..100).
QString startup_loading_phase_message(const std::string& language, double percentage);

class ProgressStrip : public QWidget {
public:
    explicit ProgressStrip(QWidget* parent = nullptr);
    void set_fraction(double fraction);
    double fraction() const { return fraction_; }
    // The filled width in pixels.
    int fill_width() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_ = 0;
};

class StartupSplash : public QWidget {
    Q_OBJECT
public:
    explicit StartupSplash(std::string language, QWidget* parent = nullptr);

    // Shows a percentage (limited to 0..100) with its phase message and lets
    // the event loop run, so the splash redraws during the construction.
    void update_progress(double percentage);
    // The loading window's own update: the message as given, no event processing.
    void show_progress(int percentage, const QString& message);
    // The title and message in the application's language, once it takes the window over.
    void set_texts(const QString& title, const QString& message);
    int percentage() const { return percentage_; }
    QString title() const;
    QString message() const;

private:
    std::string language_;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* percent_ = nullptr;
    ProgressStrip* bar_ = nullptr;
    int percentage_ = 0;
};

// Centres a window of the given size on its screen (never above or left of 0).
void center_window(QWidget* window, int width, int height);

}  // namespace moravel::gui
