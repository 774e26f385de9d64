# Renders assets/img/logo.svg into logo.png and app_icon.ico at build time and embeds them
# in the target named by ORVANTA_ASSETS_TARGET under :/assets/img/.
find_package(Qt6 REQUIRED COMPONENTS Svg)

add_executable(orvanta_render_assets ${CMAKE_CURRENT_LIST_DIR}/tools/render_assets.cpp)
target_link_libraries(orvanta_render_assets PRIVATE Qt6::Gui Qt6::Svg orvanta_warnings)
set_target_properties(orvanta_render_assets PROPERTIES AUTOMOC OFF)

set(ORVANTA_ASSET_DIR ${PROJECT_BINARY_DIR}/assets/img)
set(ORVANTA_LOGO_PNG ${ORVANTA_ASSET_DIR}/logo.png)
set(ORVANTA_APP_ICON ${ORVANTA_ASSET_DIR}/app_icon.ico)
add_custom_command(
    OUTPUT ${ORVANTA_LOGO_PNG} ${ORVANTA_APP_ICON}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVANTA_ASSET_DIR}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            $<TARGET_FILE:orvanta_render_assets>
            ${CMAKE_CURRENT_LIST_DIR}/img/logo.svg ${ORVANTA_LOGO_PNG} ${ORVANTA_APP_ICON}
    DEPENDS orvanta_render_assets ${CMAKE_CURRENT_LIST_DIR}/img/logo.svg
    COMMENT "Rendering logo.png and app_icon.ico"
    VERBATIM)

set_source_files_properties(${ORVANTA_LOGO_PNG} PROPERTIES
    GENERATED TRUE QT_RESOURCE_ALIAS assets/img/logo.png)
set_source_files_properties(${ORVANTA_APP_ICON} PROPERTIES
    GENERATED TRUE QT_RESOURCE_ALIAS assets/img/app_icon.ico)
qt_add_resources(${ORVANTA_ASSETS_TARGET} orvanta_assets
    PREFIX /
    FILES ${ORVANTA_LOGO_PNG} ${ORVANTA_APP_ICON})
