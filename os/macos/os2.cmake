# The home utilities (proxy settings, applications and browsers, user
# accounts) use the proxy walk shared with the uninstaller.
target_link_libraries(bvsystem PRIVATE proxy)
