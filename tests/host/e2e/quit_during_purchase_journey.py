"""Quitting during a purchase, on the real program and the real backend: sign
in, open the package purchase page from the profile tab, press "立即支付" and
close the window while the purchase runs; the program ends with status 0.

    quit_during_purchase_journey.py --app PATH/Vemora --backend PATH/vemora-dev-backend [--keep]
"""

import sys

import pyatspi

from e2e_session import journey_session, log
from quit_after_sign_in_journey import close_and_expect_status_zero
from sign_in_journey import press_tab, start_signed_in

PHONE = "13800138003"


def main():
    with journey_session() as s:
        start_signed_in(s, PHONE)

        press_tab(s, "我的")
        s.press(s.wait("the banner's buy button", pyatspi.ROLE_PUSH_BUTTON, "去购买"))
        pay = s.wait("the pay button", pyatspi.ROLE_PUSH_BUTTON, "立即支付")
        s.wait_request("the packages", lambda r: "package" in r["path"] and r["status"] == 200)
        s.press(pay)

        close_and_expect_status_zero(s, "when its window closed during a purchase")
    log("journey passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
