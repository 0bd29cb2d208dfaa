// The anchor of the start-up bench: a bare SDL2 + OpenGL 3 + Dear ImGui
// window of the main window's size, drawing the sign-in screen's
// background and one line of Chinese text with the same CJK face, then
// idling until closed. Nothing else: no service, no bridge, no fonts
// beyond that one.
#include <GL/gl.h>
#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include <cstdlib>

int main(int argc, char** argv) {
  const float scale = argc > 1 ? float(std::atof(argv[1])) : 1.0f;
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return 1;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  const int w = int(1200 * scale), h = int(750 * scale);
  SDL_Window* win = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                     SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
  if (!win) return 1;
  SDL_GLContext gl = SDL_GL_CreateContext(win);
  SDL_GL_MakeCurrent(win, gl);
  SDL_GL_SetSwapInterval(1);
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  static const ImWchar ranges[] = {0x20, 0x7E, 0x4E3B, 0x4E3B, 0x673A, 0x673A, 0x7531, 0x7531, 0x672C, 0x672C, 0};
  io.Fonts->AddFontFromFileTTF("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 16 * scale, nullptr, ranges);
  ImGui_ImplOpenGL3_Init("#version 150");
  bool run = true, need = true;
  while (run) {
    SDL_Event e;
    if (!need && SDL_WaitEvent(&e)) {
      do {
        if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) run = false;
        if (e.type == SDL_WINDOWEVENT) need = true;
      } while (SDL_PollEvent(&e));
    }
    if (!run || !need) continue;
    need = false;
    ImGui_ImplOpenGL3_NewFrame();
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(win, &dw, &dh);
    io.DisplaySize = ImVec2(float(dw), float(dh));
    ImGui::NewFrame();
    ImGui::GetBackgroundDrawList()->AddText(ImVec2(dw / 2.0f, dh / 2.0f), IM_COL32(34, 34, 34, 255),
                                             "\xE4\xB8\xBB\xE6\x9C\xBA\xE7\x94\xB1\xE6\x9C\xAC");
    ImGui::Render();
    glViewport(0, 0, dw, dh);
    glClearColor(220 / 255.0f, 235 / 255.0f, 1.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(win);
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(win);
  SDL_Quit();
  return 0;
}
