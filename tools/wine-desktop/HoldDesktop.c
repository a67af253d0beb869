/* wine-hold-desktop: keeps Wine's default desktop open while a test run lasts.
 *
 * Wine closes the default desktop a second after the last program that used it ends, and the
 * next program that makes a window starts the desktop process again and waits at most 10 s for
 * it. On a loaded machine that start can take longer, and that program's first window then
 * fails. A program that holds a window of its own (a message-only one: the tests' machines have
 * no display) keeps the desktop in use, so the tests never wait for it. It prints "ready" once its window
 * exists and then waits until it is ended. */
#include <windows.h>

#include <stdio.h>

static LRESULT CALLBACK HolderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    /* Only the end of the run ends it. */
    if (message == WM_CLOSE) return 0;
    return DefWindowProcA(window, message, wParam, lParam);
}

int main(void)
{
    WNDCLASSA windowClass;
    HWND window = NULL;
    MSG msg;
    int attempt;

    ZeroMemory(&windowClass, sizeof(windowClass));
    windowClass.lpfnWndProc = HolderProc;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = "OrvSockHoldDesktop";
    if (!RegisterClassA(&windowClass))
    {
        fprintf(stderr, "wine-hold-desktop: cannot register the window class (%lu)\n", GetLastError());
        return 1;
    }
    /* The first window starts the desktop process, which a loaded machine may not bring up
     * within Wine's own wait: try for a minute. */
    for (attempt = 0; attempt < 6 && !window; ++attempt)
        window = CreateWindowExA(0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                                 windowClass.hInstance, NULL);
    if (!window)
    {
        fprintf(stderr, "wine-hold-desktop: cannot create a window on the desktop (%lu)\n", GetLastError());
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    while (GetMessageA(&msg, NULL, 0, 0) > 0)
        DispatchMessageA(&msg);
    return 0;
}
