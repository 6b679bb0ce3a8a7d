// A stand-in for the managed conversation worker in the attempt tests: it asks its host for one
// model call with the start body's messages and completes with the answer's text.
#include <cstdio>
#include <iostream>
#include <string>

#include "foundation/json/value.h"

int main() {
  using halvo::json::Value;
  std::string line;
  if (!std::getline(std::cin, line)) return 1;
  auto start = halvo::json::parse(line);
  if (!start || !start->find("body")) return 1;
  const Value* messages = start->find("body")->find("messages");
  Value request = Value::object(
      {{"type", "model_request"}, {"id", "m1"}, {"body", Value::object({{"messages", messages ? *messages : Value(Value::Array{})}})}});
  std::cout << *halvo::json::write(request) << std::endl;
  if (!std::getline(std::cin, line)) return 1;
  auto answer = halvo::json::parse(line);
  std::string text = "no answer";
  if (answer && answer->find("body")) {
    const Value* choices = answer->find("body")->find("choices");
    if (choices && choices->is_array() && !choices->as_array().empty())
      text = choices->as_array()[0].find("message")->find("content")->as_string();
  }
  Value completed = Value::object(
      {{"type", "event"}, {"event", Value::object({{"kind", "completed"}, {"text", text}})}});
  std::cout << *halvo::json::write(completed) << std::endl;
  return 0;
}
