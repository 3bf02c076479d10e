# The Qt interface: library kv_ui from src/ui with its bundled icons, and the
# desktop entry. Qt stays in src/ui; nothing below it includes Qt.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets DBus Svg Test)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(ZXING REQUIRED IMPORTED_TARGET zxing)
# The display check before Qt starts: the same connection Qt's xcb platform makes.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)

kv_library(ui DEPS kv_app kv_base Qt6::Widgets Qt6::DBus Qt6::Svg PkgConfig::QRENCODE PkgConfig::ZXING
                 PkgConfig::XCB)
set_target_properties(kv_ui PROPERTIES AUTOMOC ON)
# ZXing 1.4: Result::text() gives UTF-8.
# QT_NO_KEYWORDS: the model has members named emit; Qt code says Q_EMIT.
target_compile_definitions(kv_ui PUBLIC ZX_USE_UTF8 QT_NO_KEYWORDS)

# Icons are compiled in, so every icon exists without an installed theme.
file(GLOB kv_icon_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/icons/*.svg)
qt_add_resources(kv_ui kv_ui_icons PREFIX "/" BASE ${PROJECT_SOURCE_DIR}/resources
                 FILES ${kv_icon_files})

install(FILES ${PROJECT_SOURCE_DIR}/resources/org.kestrovane.Kestrovane.desktop
        DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/MenuBarIcon.svg
        DESTINATION share/icons/hicolor/scalable/apps RENAME org.kestrovane.Kestrovane.svg)
