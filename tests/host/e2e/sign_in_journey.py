"""First start to a signed-in shell, on the real program and the real backend:
accept the terms, tap the works tab (the sign-in guard opens the sign-in
page), enter a mainland number, accept the agreement, ask for the SMS code,
type it on the code page, and find the shell signed in: the works tab opens
its page instead of the sign-in page, and the backend saw the sign-in and an
authorised request after it.

    sign_in_journey.py --app PATH/Vemora --backend PATH/vemora-dev-backend [--keep]
"""

import sys

import pyatspi

from e2e_session import JourneyError, journey_session, log

PHONE = "13800138000"


def accept_terms(s):
    s.press(s.wait("the terms dialog", pyatspi.ROLE_PUSH_BUTTON, "同意并继续"))
    s.wait_gone("the terms dialog to close", pyatspi.ROLE_PUSH_BUTTON, "同意并继续")


def press_tab(s, name):
    s.press(s.wait("the %s tab" % name, pyatspi.ROLE_PAGE_TAB, name))


def sign_in_with_phone(s, phone):
    """From the sign-in page to the end of the code page."""
    s.wait("the sign-in page", pyatspi.ROLE_LABEL, "输入手机号")
    field = s.wait("the phone number field", pyatspi.ROLE_TEXT, "手机号")
    s.set_text(field, phone)
    s.wait_until("the number in its field", lambda: s.text_of(field) == phone)

    agreement = s.wait("the agreement check box", pyatspi.ROLE_CHECK_BOX, "我已阅读并同意用户协议与隐私政策")
    s.press(agreement)
    s.wait_until("the agreement ticked", lambda: s.has_state(agreement, pyatspi.STATE_CHECKED))

    s.press(s.wait("the send-code button", pyatspi.ROLE_PUSH_BUTTON, "获取短信验证码"))
    s.wait_request("the code request", lambda r: r["path"] == "/api/v1/auth/send-code" and r["status"] == 200)

    s.wait("the code page", pyatspi.ROLE_LABEL, "验证码已发送至+86 " + phone)
    s.set_text(s.wait("the code field", pyatspi.ROLE_TEXT, "验证码"), s.sms_code)
    s.wait_request("the sign-in request", lambda r: r["path"] == "/api/v1/auth/login" and r["status"] == 200)
    # A signed-in user is taken back where the guard stopped them.
    s.wait_gone("the code page to close", pyatspi.ROLE_TEXT, "验证码")


def start_signed_in(s, phone):
    """Starts the app, accepts the terms and signs in from the works tab."""
    s.start_app()
    accept_terms(s)
    press_tab(s, "作品")
    sign_in_with_phone(s, phone)


def authorised_request_after_sign_in(s):
    requests = s.backend_requests()
    signed_in = [i for i, r in enumerate(requests) if r["path"] == "/api/v1/auth/login" and r["status"] == 200]
    return bool(signed_in) and any(
        r["headers"].get("Authorization", "").startswith("Bearer ") and r["status"] == 200
        for r in requests[signed_in[0] + 1:])


def main():
    with journey_session() as s:
        s.start_app()
        accept_terms(s)

        # Signed out, the works tab leads to the sign-in page.
        press_tab(s, "作品")
        sign_in_with_phone(s, PHONE)

        # Signed in, the same tab opens the works page.
        press_tab(s, "作品")
        s.wait("the works tab selected", pyatspi.ROLE_PAGE_TAB, "作品", states=[pyatspi.STATE_SELECTED])
        if s.find(pyatspi.ROLE_LABEL, "输入手机号"):
            raise JourneyError("the sign-in page opened again after signing in")

        # The session is real: after the sign-in the app calls with its token.
        s.wait_until("an authorised request after the sign-in", lambda: authorised_request_after_sign_in(s))
    log("journey passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
