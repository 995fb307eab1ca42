// The form: every panel, control and label at the place the form gives it, with its caption and its
// state before FormCreate runs.
#include "app/decorations.h"
#include "app/unit1.h"
#include "skins/skin_file.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOptionButton>

namespace x35::app {

namespace {

// The form's character height is 11 pixels, as its geometry is in pixels: given in points it would grow
// with the screen's dpi (8 points are 21 pixels at 192 dpi) and no longer fit the controls. Where the
// form's font is missing, the platform's sans serif at the same height.
QFont formFont() {
    QFont font;
    if (QFontDatabase::families().contains("MS Sans Serif")) {
        font.setFamily("MS Sans Serif");
    } else {
        font.setStyleHint(QFont::SansSerif);
        font.setFamily(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    }
    font.setPixelSize(11);
    return font;
}

// The room a button's style gives its caption.
int captionRoom(QAbstractButton* b) {
    QStyleOptionButton option;
    option.initFrom(b);
    option.text = b->text();
    const bool box = qobject_cast<QCheckBox*>(b) != nullptr;
    return b->style()
        ->subElementRect(box ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents, &option, b)
        .width();
}

// A platform font wider than the form's, or a style with wider margins, would cut a caption at the
// control's edge ("AutoCR"): such a control alone gets the same font a pixel smaller, until it fits.
void fitCaptions(QWidget* form) {
    constexpr int kSmallest = 8;
    for (QAbstractButton* b : form->findChildren<QAbstractButton*>()) {
        QFont font = b->font();
        while (b->fontMetrics().horizontalAdvance(b->text()) > captionRoom(b) &&
               font.pixelSize() > kSmallest) {
            font.setPixelSize(font.pixelSize() - 1);
            b->setFont(font);
        }
    }
}

QGroupBox* panel(QWidget* form, const char* name, const char* caption, QRect geometry) {
    auto* box = new QGroupBox(QString::fromUtf8(caption), form);
    box->setObjectName(name);
    box->setGeometry(geometry);
    return box;
}

QPushButton* button(QWidget* parent, const char* name, const char* caption, QRect geometry, bool enabled) {
    auto* b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setObjectName(name);
    b->setGeometry(geometry);
    b->setEnabled(enabled);
    b->setAutoDefault(false);
    return b;
}

FileDialog fileDialog(const char* name, FileDialog::Mode mode, const char* filter, const char* defaultExt) {
    FileDialog dialog;
    dialog.name = name;
    dialog.mode = mode;
    dialog.filter = filter;
    dialog.defaultExt = defaultExt;
    return dialog;
}

QLabel* label(QWidget* parent, const char* name, const char* caption, QPoint position) {
    auto* l = new QLabel(QString::fromUtf8(caption), parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    l->move(position);
    l->adjustSize();
    return l;
}

} // namespace

void TForm1::createControls() {
    setObjectName("Form1");
    setFont(formFont());
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::Base, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    GroupBox6 = panel(this, "GroupBox6", "", {8, 0, 585, 73});
    GroupBox3 = panel(this, "GroupBox3", "", {8, 72, 585, 257});
    GroupBox4 = panel(this, "GroupBox4", "", {8, 336, 585, 49});
    GroupBox2 = panel(this, "GroupBox2", " Skins ", {8, 392, 265, 177});
    GroupBox1 = panel(this, "GroupBox1", " Flash Info ", {280, 392, 313, 177});

    Button7 = button(GroupBox4, "Button7", "Open Flash", {14, 16, 75, 25}, true);
    Button2 = button(GroupBox4, "Button2", "CRC Correct", {96, 16, 73, 25}, false);
    CheckBox1 = new QCheckBox("AutoCRC", GroupBox4);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->setGeometry(176, 20, 81, 17);
    CheckBox1->setChecked(true);

    Button10 = button(GroupBox2, "Button10", "Read Skin", {8, 24, 81, 25}, false);
    Button5 = button(GroupBox2, "Button5", "Insert To Flash", {8, 56, 81, 25}, true);

    Image1 = new PictureView(GroupBox3, {104, 80});
    Image1->setObjectName("Image1");
    Image1->setAccessibleName("Source picture, from file");
    Image1->setGeometry(32, 32, 104, 80);
    Button1 = button(GroupBox3, "Button1", "->", {144, 48, 25, 25}, true);
    Button3 = button(GroupBox3, "Button3", "Open", {104, 120, 49, 25}, true);
    ListBox1 = new QListWidget(GroupBox3);
    ListBox1->setObjectName("ListBox1");
    ListBox1->setGeometry(184, 32, 209, 209);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setSortingEnabled(false);
    ListBox1->setUniformItemSizes(true);
    // Only the list's own rows: the item height of the form.
    ListBox1->setStyleSheet("QListWidget::item { height: 13px; padding: 0px; }");
    Image2 = new PictureView(GroupBox3, {105, 80}); // one pixel wider than the source view's limit
    Image2->setObjectName("Image2");
    Image2->setAccessibleName("Flash picture, as the flash holds it");
    Image2->setGeometry(449, 32, 104, 80);
    Button4 = button(GroupBox3, "Button4", "Save", {432, 128, 49, 25}, true);
    Button8 = button(GroupBox3, "Button8", "ExToSkin", {496, 128, 59, 25}, false);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setGeometry(8, 576, 585, 16);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    Label9 = label(GroupBox1, "Label9", "Phone flash version:", {12, 20});
    Label16 = label(GroupBox1, "Label16", "Phone Hard ID: ", {12, 40});
    Label13 = label(GroupBox1, "Label13", "CRC In Flash: ", {12, 64});
    Label14 = label(GroupBox1, "Label14", "Real CRC: ", {12, 88});
    Label19 = label(GroupBox2, "Label19", "Skin Name: ", {104, 24});
    Label20 = label(GroupBox2, "Label20", "Skin Flash ID:", {104, 40});
    Label21 = label(GroupBox2, "Label21", "Skin Hard ID:", {104, 56});
    Label22 = label(GroupBox2, "Label22", "Skin Soft Version:", {104, 72});
    Label1 = label(GroupBox3, "Label1", "From File:", {64, 16});
    Label3 = label(GroupBox3, "Label3", "Размер:", {24, 168});
    Label4 = label(GroupBox3, "Label4", "Ширина:", {24, 192});
    Label5 = label(GroupBox3, "Label5", "Высота:", {24, 216});
    Label2 = label(GroupBox3, "Label2", "Original:", {480, 16});
    Label6 = label(GroupBox3, "Label6", "Размер:", {440, 168});
    Label10 = label(GroupBox3, "Label10", "Номер:", {440, 184});
    Label7 = label(GroupBox3, "Label7", "Ширина:", {440, 200});
    Label8 = label(GroupBox3, "Label8", "Высота:", {440, 216});
    Label12 = label(GroupBox3, "Label12", "Размер: ", {440, 232});

    label(GroupBox6, "HeaderTitle", "x35skin: pictures inside a Siemens x35 full flash", {152, 8});
    label(GroupBox6, "HeaderModels", "C3i and S35 Supported", {152, 24});
    label(GroupBox6, "HeaderSkins", "Skin Export/Import :)", {152, 40});
    createDecorations();
    fitCaptions(this);

    using Mode = FileDialog::Mode;
    OpenDialog1 = fileDialog("OpenDialog1", Mode::Open, "*.bin|*.bin", "*.bin");
    OpenPictureDialog1 = fileDialog("OpenPictureDialog1", Mode::Open, "Bitmaps (*.bmp)|*.bmp", "*.bmp");
    OpenPictureDialog1.preview = true;
    SavePictureDialog1 = fileDialog("SavePictureDialog1", Mode::Save, "Bitmaps (*.bmp)|*.bmp", "*.bmp");
    SavePictureDialog1.preview = true;
    // The pictures are read as BMP or PNG by their content, and saved as PNG under a .png name.
    OpenPictureDialog1.moreFilters = SavePictureDialog1.moreFilters =
        "PNG pictures (*.png)|*.png|All files (*)|*";
    OpenSkinDialog = fileDialog("OpenSkinDialog", Mode::Open, kSkinFileFilter, "*.skn");
    OpenSkinDialog.acceptMissingFile = true;
    SaveSkinDialog = fileDialog("SaveSkinDialog", Mode::Save, kSkinFileFilter, "*.skn");
}

void TForm1::createDecorations() {
    auto* logo = new QLabel(GroupBox6);
    logo->setObjectName("Logo");
    logo->setGeometry(8, 10, 136, 56);
    logo->setPixmap(drawLogo(logo->size()));
    auto* emblem = new QLabel(GroupBox6);
    emblem->setObjectName("Emblem");
    emblem->setGeometry(536, 14, 40, 48);
    emblem->setPixmap(drawEmblem(emblem->size()));
    auto* strip = new QLabel(this);
    strip->setObjectName("Strip");
    strip->setGeometry(608, -8, 49, 585);
    strip->setPixmap(drawStrip(strip->size()));
    strip->lower();
    setWindowIcon(drawIcon());
}

void TForm1::setTabOrder() {
    // As the form reads, top to bottom and left to right: the pictures panel (the source's "Open" and "->",
    // the list, the flash picture's "Save" and "ExToSkin"), the flash panel, then the skins panel.
    QWidget* const chain[] = {Button3, Button1, ListBox1, Button4, Button8,
                              Button7, Button2, CheckBox1, Button10, Button5};
    for (size_t i = 0; i + 1 < std::size(chain); ++i)
        QWidget::setTabOrder(chain[i], chain[i + 1]);
}

} // namespace x35::app
