# Every outside address the program uses, compiled in. Any build can point them
# elsewhere with -D; tests and the demo point them at the stand-in site.
set(QUORVANE_SITE_URL "http://www.meilishuo.com" CACHE STRING "goods-search site, no trailing /")
set(QUORVANE_PARAM_PAGE1_URL "http://blog.sina.com.cn/s/blog_quorvane_param1.html" CACHE STRING "first parameter page")
set(QUORVANE_PARAM_PAGE2_URL "http://blog.sina.com.cn/s/blog_quorvane_param2.html" CACHE STRING "second parameter page")
set(QUORVANE_FALLBACK_PAGE_URL "http://bbs.tarnwick.com/thread-quorvane-1-1.html" CACHE STRING "fallback parameter page (GBK)")
set(QUORVANE_HOME_URL "http://www.tarnwick.com/" CACHE STRING "maker's home page")
set(QUORVANE_HELP_URL "http://www.tarnwick.com/quorvane/help.html" CACHE STRING "help page")
set(QUORVANE_NEWS_URL "http://www.tarnwick.com/quorvane/news.html" CACHE STRING "news page (tab 1)")
set(QUORVANE_CHAT1_URL "http://wpa.qq.com/msgrd?v=3&uin=80012001&site=qq&menu=yes" CACHE STRING "first chat page")
set(QUORVANE_CHAT2_URL "http://wpa.qq.com/msgrd?v=3&uin=80012002&site=qq&menu=yes" CACHE STRING "second chat page")
set(QUORVANE_CHAT3_URL "http://wpa.qq.com/msgrd?v=3&uin=80012003&site=qq&menu=yes" CACHE STRING "third chat page")
set(QUORVANE_PRODUCT1_URL "http://www.tarnwick.com/products/shop-tools.html" CACHE STRING "first product-line page")
set(QUORVANE_PRODUCT2_URL "http://www.tarnwick.com/products/promotion-tools.html" CACHE STRING "second product-line page")

set(QUORVANE_ADDRESS_VARS
  QUORVANE_SITE_URL QUORVANE_PARAM_PAGE1_URL QUORVANE_PARAM_PAGE2_URL QUORVANE_FALLBACK_PAGE_URL
  QUORVANE_HOME_URL QUORVANE_HELP_URL QUORVANE_NEWS_URL
  QUORVANE_CHAT1_URL QUORVANE_CHAT2_URL QUORVANE_CHAT3_URL
  QUORVANE_PRODUCT1_URL QUORVANE_PRODUCT2_URL)
configure_file(${CMAKE_CURRENT_LIST_DIR}/compiled_addresses.h.in ${CMAKE_BINARY_DIR}/generated/compiled_addresses.h @ONLY)
